#include "internal/base/log.h"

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
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(g_log_mu);
  if (g_sink) {
    g_sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvane
