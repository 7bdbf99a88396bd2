#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/timeutil.h"

namespace corvane {

// Objects keep the order their fields were written in, as Go's encoding/json does for structs.
using Json = nlohmann::ordered_json;

// Compact JSON; invalid UTF-8 is replaced, never thrown. With html_escape, "<", ">" and "&"
// become \u003c, \u003e and \u0026 as Go's encoder writes them.
std::string DumpJSON(const Json& j, bool html_escape = false);
// Appends s as a JSON string, exactly as DumpJSON writes it (invalid UTF-8 replaced), without
// building a document: for encoders that write their records straight into text.
void AppendJSONString(std::string& out, std::string_view s);
// Indented JSON (Go's MarshalIndent with two spaces).
std::string DumpJSONIndent(const Json& j, int indent = 2, bool html_escape = false);

// Outside text may nest no deeper than this: the parser is iterative, but copying, comparing
// and writing a value recurse.
inline constexpr int kMaxJSONDepth = 512;
// Whether the arrays and objects of a JSON text nest at most max deep (strings skipped).
bool JSONDepthWithin(std::string_view text, int max = kMaxJSONDepth);

// Parses without throwing; error "invalid character …"-style text on failure, "json: nested too
// deep" beyond kMaxJSONDepth.
Result<Json> ParseJSON(std::string_view text);

// Go's lookup of a struct field: the exact key first, then any key equal without regard to case.
const Json* FindKey(const Json& obj, std::string_view key);

// Readers of a field that leave out an absent key or null. Return false on a wrong type.
bool ReadString(const Json& obj, std::string_view key, std::string* out);
bool ReadBool(const Json& obj, std::string_view key, bool* out);
bool ReadInt(const Json& obj, std::string_view key, int64_t* out);
bool ReadTime(const Json& obj, std::string_view key, Time* out);
bool ReadStringMap(const Json& obj, std::string_view key, std::map<std::string, std::string>* out);
bool ReadStringList(const Json& obj, std::string_view key, std::vector<std::string>* out);

// A text-to-text map as a JSON object with sorted keys.
Json StringMapJSON(const std::map<std::string, std::string>& m);
// Names and their switches as a JSON object with sorted keys.
Json BoolMapJSON(const std::map<std::string, bool>& m);
// A list of texts; an absent list (nullopt) is null, an empty one [].
Json StringListJSON(const std::optional<std::vector<std::string>>& v);

}  // namespace corvane
