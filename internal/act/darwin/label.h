#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::act::darwin {

// The top-level "Label" of a property list in any of its forms: XML, binary or the old
// OpenStep text. nullopt when the data cannot be read as one or has no non-empty label.
std::optional<std::string> PlistLabel(std::string_view data);

}  // namespace corvane::act::darwin
