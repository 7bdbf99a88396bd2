// Device management: MDM enrolment, configuration profiles and fleet agents.
#include "internal/collect/darwin/management.h"

#include <re2/re2.h>

#include "internal/base/strings.h"

namespace corvane::collect::darwin {

namespace {

// Byte-wise, so that a name in some other encoding than UTF-8 still matches and is kept as it
// is written.
const RE2& ProfileLine() {
  static const RE2 kRe("^(\\S+)\\[(\\d+)\\] attribute: (\\w+): (.*)$", [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }());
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

std::optional<Item> EnrollmentItem(const EnrollmentStatus& s) {
  if (!s.dep && !s.mdm) return std::nullopt;
  Item it = NewItem("mdm_enrollment", s.server.empty() ? "mdm" : s.server, "MDM enrollment");
  it.meta["dep"] = BoolStr(s.dep);
  it.meta["mdm"] = BoolStr(s.mdm);
  it.meta["detail"] = s.detail;
  if (!s.server.empty()) it.meta["server"] = s.server;
  return it;
}

std::optional<Item> ProfileItem(const Profile& p) {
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

Collection Management::Collect(const Ctx& ctx) {
  using namespace std::chrono_literals;
  Collection c;

  auto status = commands_.Run(ctx, 10s, "/usr/bin/profiles", {"status", "-type", "enrollment"});
  if (status.error && status.out.empty()) c.Add(Problem("profiles status: %s", status.error->text));
  if (auto it = EnrollmentItem(ParseProfilesStatus(status.out))) c.items.push_back(std::move(*it));

  if (!daemon_.root) {
    c.Add(Problem("configuration profiles (profiles list -all): needs root, skipped"));
  } else {
    auto list = commands_.Run(ctx, 15s, "/usr/bin/profiles", {"list", "-all"});
    if (list.error && list.out.empty()) c.Add(Problem("profiles list: %s", list.error->text));
    for (const auto& p : ParseProfilesList(list.out)) {
      if (auto it = ProfileItem(p)) c.items.push_back(std::move(*it));
    }
  }

  auto fleet = lists::Fleet();
  if (!fleet) {
    c.Add(fleet.error());
    return c;
  }
  auto snap = detector_.Read(ctx);
  for (const auto& entry : *fleet) {
    Presence p = DetectIn(entry, snap.src);
    if (!p.Found()) continue;
    Item it = PresenceItem("fleet_agent", entry, p);
    if (!it.target.empty()) targets_.Sign(ctx, it, it.target);
    apps_.Attribute(ctx, it, {it.target, it.path});
    c.items.push_back(std::move(it));
  }
  return c;
}

}  // namespace corvane::collect::darwin
