#pragma once

// Property lists: the decoded value tree, the decoder of the three forms (binary, XML, the old
// text form), the encoders the fixtures use, and the truth of a preference value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/timeutil.h"

namespace corvane::collect::darwin {

struct PlistEntry;

// One decoded property-list value. The old text form has only texts, arrays, dictionaries and
// data, so its "YES" and "1" stay texts; readers apply their own truth rules.
struct PlistValue {
  enum class Type { kNone, kBool, kInt, kReal, kString, kData, kDate, kArray, kDict };
  Type type = Type::kNone;
  bool b = false;
  int64_t i = 0;
  double r = 0;
  std::string s;  // text, or the bytes of data
  Time date;
  std::vector<PlistValue> array;
  std::vector<PlistEntry> dict;  // in file order

  bool IsDict() const { return type == Type::kDict; }
  bool IsString() const { return type == Type::kString; }
  // The value of a dictionary key, or null.
  const PlistValue* Get(std::string_view key) const;
  // The text under a key; "" when absent or not a text.
  std::string Str(std::string_view key) const;
};

// One key of a dictionary and its value (a pair would need PlistValue complete before it is).
struct PlistEntry {
  std::string first;
  PlistValue second;
};

// Decodes XML and binary property lists (libplist) and the old text form (our own parser).
Result<PlistValue> DecodePlist(std::string_view bytes);

// Encodes a value as a binary or XML property list (fixtures and tests).
std::string EncodeBinaryPlist(const PlistValue& v);
std::string EncodeXMLPlist(const PlistValue& v);

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
inline constexpr int64_t kPlistEpoch = 978307200;

// The truth of a preference value: a Boolean, a number that is not zero, or the text "1",
// "true" or "yes" (any case); nullopt for a missing value or one of any other type.
std::optional<bool> boolValue(const PlistValue* v);

}  // namespace corvane::collect::darwin
