#pragma once

#include <fmt/printf.h>

#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// Writes one log line: the local "YYYY/MM/DD HH:MM:SS ", the message, a line feed. The
// default sink is standard error; tests may capture lines instead.
void LogLine(std::string_view message);

template <typename... Args>
void Logf(const char* format, const Args&... args) {
  LogLine(fmt::sprintf(format, args...));
}

// A printf-style logging function handed to components (Go's Logf fields).
using LogFunc = std::function<void(const std::string& line)>;
inline LogFunc DefaultLog() {
  return [](const std::string& line) { LogLine(line); };
}

// Replaces the sink (nullptr restores standard error); returns the previous one.
using LogSink = std::function<void(std::string_view stamped_line)>;
LogSink SetLogSink(LogSink sink);

}  // namespace corvane
