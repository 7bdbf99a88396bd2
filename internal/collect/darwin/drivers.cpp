// System extensions and loaded kernel extensions.
#include <re2/re2.h>

#include "internal/base/strings.h"
#include "internal/collect/darwin/env.h"
#include "internal/collect/darwin/plist.h"

namespace corvane::collect::darwin {

namespace {

using namespace std::chrono_literals;

const RE2& BundleColumn() {
  static const RE2 kRe("^(\\S+) \\(([^)]*)\\)$");
  return kRe;
}
const RE2& KmutilRow() {
  static const RE2 kRe(
      "^\\s*\\d+\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\S+\\s+(\\S+) \\(([^)]*)\\)\\s+(\\S+)");
  return kRe;
}

std::string TrimBrackets(std::string_view s) {
  size_t a = s.find_first_not_of("[]");
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of("[]");
  return std::string(s.substr(a, b - a + 1));
}

}  // namespace

std::vector<SysExt> ParseSystemExtensions(std::string_view text) {
  std::vector<SysExt> out;
  std::string category;
  for (const auto& line : Split(text, "\n")) {
    if (std::string_view(line).starts_with("--- ")) {
      auto f = Fields(line);
      if (f.size() >= 2) {
        category = std::string(TrimPrefix(f[1], "com.apple.system_extension."));
      }
      continue;
    }
    auto cols = Split(line, "\t");
    if (cols.size() <= 5 || std::string_view(line).starts_with("enabled")) continue;
    std::string bundle, version;
    if (!RE2::FullMatch(TrimSpace(cols[3]), BundleColumn(), &bundle, &version)) continue;
    SysExt e;
    e.category = category;
    e.enabled = TrimSpace(cols[0]) == "*";
    e.active = TrimSpace(cols[1]) == "*";
    e.team_id = std::string(TrimSpace(cols[2]));
    e.bundle_id = bundle;
    e.version = version;
    e.name = std::string(TrimSpace(cols[4]));
    std::vector<std::string> state(cols.begin() + 5, cols.end());
    e.state = TrimBrackets(TrimSpace(Join(state, " ")));
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<SysExtDBEntry>> ParseSystemExtensionsDB(std::string_view bytes) {
  TRY_ASSIGN(PlistValue v, DecodePlist(bytes));
  if (!v.IsDict()) return Fail(ErrorCode::kInvalid, "system extensions db: not a dictionary");
  std::vector<SysExtDBEntry> out;
  const PlistValue* list = v.Get("extensions");
  if (list == nullptr) return out;
  if (list->type != PlistValue::Type::kArray) {
    return Fail(ErrorCode::kInvalid, "system extensions db: extensions is not an array");
  }
  for (const auto& e : list->array) {
    if (!e.IsDict()) continue;
    out.push_back({e.Str("identifier"), e.Str("originPath"), e.Str("state"), e.Str("teamID")});
  }
  return out;
}

std::vector<Kext> ParseKmutil(std::string_view text) {
  std::vector<Kext> out;
  for (const auto& line : Split(text, "\n")) {
    Kext k;
    if (RE2::PartialMatch(line, KmutilRow(), &k.bundle_id, &k.version, &k.uuid)) {
      out.push_back(std::move(k));
    }
  }
  return out;
}

}  // namespace corvane::collect::darwin
