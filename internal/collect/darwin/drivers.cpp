// System extensions and loaded kernel extensions.
#include "internal/collect/darwin/drivers.h"

#include <re2/re2.h>

#include "internal/base/strings.h"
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

Collection Drivers::SystemExtensions(const Ctx& ctx) {
  Collection c;
  const std::string dbPath = "/Library/SystemExtensions/db.plist";
  std::map<std::string, SysExtDBEntry> db;
  if (auto data = files_.ReadFile(dbPath); !data) {
    c.Add(Describe(dbPath, data.error()));
  } else if (auto entries = ParseSystemExtensionsDB(*data)) {
    for (auto& e : *entries) db[e.identifier] = e;
  }

  auto out = commands_.Run(ctx, 10s, "/usr/bin/systemextensionsctl", {"list"});
  if (out.error && out.out.empty()) c.Add(Problem("systemextensionsctl: %s", out.error->text));
  auto rows = ParseSystemExtensions(out.out);
  // An extension being replaced is listed once per version (the new one waiting, the old one
  // still running): one item, whose state is that of the version that runs.
  std::vector<std::vector<const SysExt*>> groups;
  std::map<std::string, size_t> group_of;
  for (const auto& x : rows) {
    auto [at, added] = group_of.try_emplace(x.team_id + ":" + x.bundle_id, groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(&x);
  }
  Loaded<AppIndex> index;  // read only when an origin does not name the application
  for (const auto& group : groups) {
    auto rank = [](const SysExt* e) { return (e->active ? 2 : 0) + (e->enabled ? 1 : 0); };
    const SysExt* best = group.front();
    for (const SysExt* e : group) {
      if (rank(e) > rank(best)) best = e;
    }
    const SysExt& x = *best;
    Item& it = c.items.emplace_back(NewItem("system_extension", x.team_id + ":" + x.bundle_id,
                                            x.name.empty() ? x.bundle_id : x.name));
    it.signer.status = std::string(inventory::kSigned);
    it.signer.team_id = x.team_id;
    it.signer.apple = x.team_id.empty() || x.team_id == "-";
    it.meta["bundle_id"] = x.bundle_id;
    it.meta["version"] = x.version;
    it.meta["team_id"] = x.team_id;
    it.meta["category"] = x.category;
    it.meta["state"] = x.state;
    it.meta["enabled"] = BoolStr(x.enabled);
    it.meta["active"] = BoolStr(x.active);
    if (group.size() > 1) {
      std::vector<std::string> versions;
      for (const SysExt* e : group) versions.push_back(e->version + " [" + e->state + "]");
      it.meta["versions"] = Join(versions, ", ");
    }

    std::string origin, app;
    if (auto e = db.find(x.bundle_id); e != db.end() && !e->second.origin_path.empty()) {
      origin = e->second.origin_path;
      it.meta["origin"] = origin;
      size_t i = origin.find(".app/");
      if (i != std::string::npos && i > 0) app = origin.substr(0, i + 4);
    }
    if (app.empty()) {
      if (!index.value) index = apps_.Index(ctx);
      if (auto hit = index.value->embedded.find(x.bundle_id); hit != index.value->embedded.end()) {
        app = hit->second;
      }
    }
    if (!app.empty()) {
      it.source = "app:" + app;
      it.meta["app"] = app;
    }
    if (Contains(x.state, "uninstall") || Contains(x.state, "terminated")) {
      it.meta["pending_removal"] = "true";
    }
    if ((!app.empty() && !files_.Exists(app)) ||
        (app.empty() && !origin.empty() && !files_.Exists(origin))) {
      it.meta["orphan"] = "true";
    }
  }
  return c;
}

void Drivers::FindBundle(const std::string& bundle_id, Item& it) {
  for (const char* dir : {"/Library/Extensions", "/Library/StagedExtensions/Library/Extensions"}) {
    auto names = files_.ReadDir(dir);
    if (!names) continue;
    for (const auto& n : *names) {
      std::string path = std::string(dir) + "/" + n;
      auto info = ReadInfoPlist(files_, path);
      if (!info || info->bundle_id != bundle_id) continue;
      it.path = path;
      it.target = info->exec;
    }
  }
}

Collection Drivers::KernelExtensions(const Ctx& ctx) {
  Collection c;
  auto out = commands_.Run(ctx, 15s, "/usr/bin/kmutil", {"showloaded", "--list-only"});
  if (out.error && out.out.empty()) c.Add(Problem("kmutil: %s", out.error->text));
  for (const auto& k : ParseKmutil(out.out)) {
    Item& it = c.items.emplace_back(NewItem("kext", k.bundle_id, k.bundle_id));
    const bool apple = k.bundle_id.starts_with("com.apple.");
    it.meta["version"] = k.version;
    it.meta["uuid"] = k.uuid;
    it.meta["apple"] = BoolStr(apple);
    if (apple) {
      it.signer.status = std::string(inventory::kSigned);
      it.signer.name = "Apple";
      it.signer.apple = true;
      continue;
    }
    FindBundle(k.bundle_id, it);
    if (!it.target.empty()) targets_.Examine(ctx, it);
    apps_.Attribute(ctx, it, {it.path});
    if (it.path.empty()) it.meta["path_unknown"] = "true";
  }
  return c;
}

Collection Drivers::Collect(const Ctx& ctx) {
  Collection c = SystemExtensions(ctx);
  c.Append(KernelExtensions(ctx));
  return c;
}

}  // namespace corvane::collect::darwin
