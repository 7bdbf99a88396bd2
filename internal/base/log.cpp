#include "internal/base/log.h"

#include <cstdio>
#include <mutex>

#include "internal/base/strings.h"
#include "internal/base/timeutil.h"

namespace corvane {

namespace {
std::mutex g_log_mu;
LogSink g_sink;  // Guarded by g_log_mu.
}  // namespace

LogSink SetLogSink(LogSink sink) {
  std::lock_guard lock(g_log_mu);
  LogSink old = std::move(g_sink);
  g_sink = std::move(sink);
  return old;
}

void LogLine(std::string_view message) {
  std::string line = Time::Now().Local().LogStamp();
  line += ' ';
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  // One event, one line: a file name or a reply holding a line feed must not forge a line
  // of its own, nor a terminal escape reach whoever reads the log.
  line += EscapeControls(message);
  line += '\n';
  std::lock_guard lock(g_log_mu);
  if (g_sink) {
    g_sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvane
