#pragma once

// The codec of the daemon's control socket: one UTF-8 JSON object per line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Corvane/core/models.h"
#include "internal/base/error.h"

namespace corvane::app::NDJSON {

// Turns the received byte stream into complete lines.
class LineBuffer {
 public:
  static constexpr int64_t kDefaultMaxLineBytes = 16777216;

  explicit LineBuffer(int64_t maxLineBytes = kDefaultMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

  // The complete lines (without their line feed, one carriage return before it dropped), in
  // arrival order; blank lines are skipped. An unfinished remainder longer than the limit is
  // discarded without a word: it can only be a reply too big to be one.
  std::vector<std::string> append(std::string_view bytes);

  void clear() { pending_.clear(); }
  const std::string& pending() const { return pending_; }
  int64_t maxLineBytes() const { return maxLineBytes_; }

 private:
  std::string pending_;
  int64_t maxLineBytes_;
};

// One request line with its line feed: {"id":…,"method":…[,"params":{…}]} with sorted keys and
// every parameter a JSON string.
Result<std::string> encodeRequest(int64_t id, std::string_view method,
                                  const std::optional<TextMap>& params);

struct Response {
  int64_t id = 0;
  std::optional<std::string> result;  // the member's JSON text as received; "null" when null
  std::optional<std::string> error;
  bool operator==(const Response&) const = default;
};

struct Event {
  std::string name;
  std::string data;  // compact JSON; "null" when absent
  bool operator==(const Event&) const = default;
};

using Incoming = std::variant<Response, Event>;

// The codec's own refusals.
enum class CodecError { notAnObject, unknownMessage };
inline constexpr std::string_view kNotAnObject = "ndjson: the line is not a JSON object";
inline constexpr std::string_view kUnknownMessage = "ndjson: neither a reply nor an event";

// Tells a received line apart as a reply or an event. An event ("event" is a string) wins over
// a reply (a numeric "id"); anything else fails, a line that is not valid JSON included.
Result<Incoming> decode(std::string_view line);

}  // namespace corvane::app::NDJSON
