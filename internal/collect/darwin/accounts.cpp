// Accounts: the shared view of this Mac's users, read through dscl.
#include <cstdlib>

#include "internal/base/strings.h"
#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

using namespace std::chrono_literals;

std::map<std::string, std::string> ParseDsclList(std::string_view text) {
  std::map<std::string, std::string> out;
  for (const auto& line : Split(text, "\n")) {
    auto [fields, rest] = SplitFields(line, 1);
    if (fields.empty()) continue;
    out[fields[0]] = std::string(TrimSpace(rest));
  }
  return out;
}

std::vector<std::string> ParseDsclMembers(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (!std::string_view(line).starts_with("GroupMembership:")) continue;
    for (auto& w : Fields(line.substr(16))) out.push_back(std::move(w));
  }
  return out;
}

Loaded<std::vector<User>> Accounts::Load(const Ctx& ctx) {
  auto ids = commands_.Run(ctx, 0s, "/usr/bin/dscl", {".", "-list", "/Users", "UniqueID"});
  if (ids.error) return Share(std::vector<User>{}, ids.error);
  auto homes =
      commands_.Run(ctx, 0s, "/usr/bin/dscl", {".", "-list", "/Users", "NFSHomeDirectory"});
  auto hidden = commands_.Run(ctx, 0s, "/usr/bin/dscl", {".", "-list", "/Users", "IsHidden"});
  auto idMap = ParseDsclList(ids.out);
  auto homeMap = ParseDsclList(homes.out);
  auto hiddenMap = ParseDsclList(hidden.out);
  std::vector<User> out;
  for (const auto& [name, value] : idMap) {
    auto f = Fields(value);
    if (f.empty()) continue;
    auto uid = ParseInt(f[0]);
    if (!uid) continue;
    User u;
    u.name = name;
    u.uid = *uid;
    if (auto h = homeMap.find(name); h != homeMap.end()) u.home = h->second;
    if (auto h = hiddenMap.find(name); h != hiddenMap.end()) {
      std::string mark = ToUpper(TrimSpace(h->second));
      u.hidden = mark == "YES" || mark == "1" || mark == "TRUE";
    }
    out.push_back(std::move(u));
  }
  // The map already orders names by bytes.
  return Share(std::move(out));
}

Loaded<std::vector<User>> Accounts::Users(const Ctx& ctx) {
  return cache_.Get<std::vector<User>>(ctx, "users", 30s, [&] { return Load(ctx); });
}

Loaded<std::vector<User>> Accounts::Humans(const Ctx& ctx) {
  auto all = Users(ctx);
  std::vector<User> out;
  for (const auto& u : *all.value) {
    if (u.uid >= 500 && !u.home.empty() && u.home != "/var/empty" && u.home != "/dev/null" &&
        !std::string_view(u.name).starts_with("_")) {
      out.push_back(u);
    }
  }
  if (out.empty() && all.error) {
    const char* home = std::getenv("HOME");
    const int64_t uid = daemon_.uid;
    if (home != nullptr && *home != '\0' && uid >= 500) {
      out.push_back(User{.name = std::to_string(uid), .uid = uid, .home = home, .hidden = false});
    }
  }
  return Share(std::move(out), all.error);
}

std::string Accounts::UserName(const Ctx& ctx, int64_t id) {
  auto all = Users(ctx);
  for (const auto& u : *all.value) {
    if (u.uid == id) return u.name;
  }
  return std::to_string(id);
}

}  // namespace corvane::collect::darwin
