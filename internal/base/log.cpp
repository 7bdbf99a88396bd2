#include "internal/base/log.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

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
  for (char ch : message) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      line += fmt::format("\\x{:02x}", c);
    } else {
      line += ch;
    }
  }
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
