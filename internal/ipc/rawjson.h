#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Raw views of JSON text, for the members the protocol echoes or reads as they were written
// (the request id, the parameters, a switch's spelling). Private to the folder.
namespace corvane::ipc::rawjson {

struct Member {
  std::string key;         // decoded
  std::string_view value;  // the value's bytes as written, without surrounding blanks
};

// The members of the top-level object of text, in order; nullopt when text is not an object.
// The text must already be known to be valid JSON.
std::optional<std::vector<Member>> Members(std::string_view text);

// The text without blanks outside strings; everything else byte for byte.
std::string Compact(std::string_view text);

// "object", "array", "string", "number", "bool" or "null", from the first byte of a value.
std::string_view TypeName(std::string_view value);

// Whether text is one valid JSON value (nothing else but blanks around it).
bool Valid(std::string_view text);

}  // namespace corvane::ipc::rawjson
