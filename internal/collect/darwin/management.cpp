// Device management: MDM enrolment, configuration profiles and fleet agents.
#include <re2/re2.h>

#include "internal/base/strings.h"
#include "internal/collect/darwin/catalog.h"
#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

namespace {

const RE2& ProfileLine() {
  static const RE2 kRe("^(\\S+)\\[(\\d+)\\] attribute: (\\w+): (.*)$");
  return kRe;
}

}  // namespace

EnrollmentStatus ParseProfilesStatus(std::string_view text) {
  EnrollmentStatus s;
  for (const auto& line : Split(text, "\n")) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view name = TrimSpace(std::string_view(line).substr(0, colon));
    std::string value(TrimSpace(std::string_view(line).substr(colon + 1)));
    if (name == "MDM enrollment") {
      s.mdm = value.starts_with("Yes");
      s.detail = value;
    } else if (name == "Enrolled via DEP") {
      s.dep = value.starts_with("Yes");
    } else if (name == "MDM server") {
      s.server = value;
    }
  }
  return s;
}

std::vector<Profile> ParseProfilesList(std::string_view text) {
  std::vector<Profile> out;
  std::map<std::string, size_t> at;  // scope "[" number "]" → place in out
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    std::string scope, number, attr, value;
    if (!RE2::FullMatch(line, ProfileLine(), &scope, &number, &attr, &value)) continue;
    std::string id = scope + "[" + number + "]";
    auto [it, fresh] = at.emplace(id, out.size());
    if (fresh) {
      out.emplace_back();
      out.back().scope = scope;
    }
    Profile& p = out[it->second];
    std::string v(TrimSpace(value));
    if (attr == "name") {
      p.name = v;
    } else if (attr == "profileType") {
      p.type = v;
    } else if (attr == "profileUUID") {
      p.uuid = v;
    } else if (attr == "organization") {
      p.org = v;
    } else if (attr == "installationDate") {
      p.installed = v;
    } else if (attr == "profileIdentifier") {
      p.identifier = v;
    }
  }
  return out;
}

std::optional<inventory::Item> enrollmentItem(const EnrollmentStatus& s) {
  if (!s.dep && !s.mdm) return std::nullopt;
  Item it = NewItem("mdm_enrollment", s.server.empty() ? "mdm" : s.server, "MDM enrollment");
  it.meta["dep"] = BoolStr(s.dep);
  it.meta["mdm"] = BoolStr(s.mdm);
  it.meta["detail"] = s.detail;
  if (!s.server.empty()) it.meta["server"] = s.server;
  return it;
}

std::optional<inventory::Item> profileItem(const Profile& p) {
  const std::string& identity = p.identifier.empty() ? p.uuid : p.identifier;
  if (identity.empty() || p.identifier.starts_with("com.apple.ManagedSettings.")) {
    return std::nullopt;
  }
  Item it = NewItem("mdm_profile", p.scope + ":" + identity, p.name.empty() ? identity : p.name);
  it.owner = std::string(TrimPrefix(p.scope, "_"));
  it.meta["identifier"] = p.identifier;
  it.meta["uuid"] = p.uuid;
  it.meta["scope"] = p.scope;
  if (!p.org.empty()) it.meta["organization"] = p.org;
  if (!p.installed.empty()) it.meta["installed"] = p.installed;
  return it;
}

}  // namespace corvane::collect::darwin
