// Installed software: package receipts, applications, Homebrew formulae and casks.
#include "internal/collect/darwin/software.h"

#include "internal/base/strings.h"

namespace corvane::collect::darwin {

namespace {

std::string Modified(const struct stat& st) {
  return Time::FromUnix(st.st_mtim.tv_sec).UTC().RFC3339();
}

}  // namespace

Item Software::Application(const App& app, const ReceiptIndex& receipts) {
  Item it = NewItem("package", "app:" + app.path, app.name);
  it.path = app.path;
  it.target = app.exec;
  it.owner = app.owner;
  it.meta["bundle_id"] = app.bundle_id;
  it.meta["version"] = app.version;
  if (auto st = files_.Stat(app.path, true)) it.meta["modified"] = Modified(*st);
  // The nearest folder a package installed decides; "/" itself names no package.
  for (std::string cur = app.path; !cur.empty() && cur != "/" && cur != "."; cur = DirName(cur)) {
    if (auto hit = receipts.files.find(cur); hit != receipts.files.end()) {
      it.source = "pkg:" + hit->second;
      break;
    }
  }
  return it;
}

Items Software::Homebrew(const Ctx& ctx, const std::string& folder, std::string_view origin) {
  Items out;
  auto names = files_.ReadDir(folder);
  if (!names) return out;
  for (const auto& n : *names) {
    if (n.starts_with(".")) continue;
    std::string path = folder + "/" + n;
    std::vector<std::string> versions;
    if (auto inner = files_.ReadDir(path)) {
      for (const auto& v : *inner) {
        if (!v.starts_with(".")) versions.push_back(v);
      }
    }
    std::sort(versions.begin(), versions.end());
    Item& it = out.emplace_back(NewItem("package", std::string(origin) + ":" + n, n));
    it.path = path;
    it.source = std::string(origin) + ":" + n;
    it.meta["versions"] = Join(versions, ",");
    if (auto st = files_.Stat(path, true)) {
      it.meta["modified"] = Modified(*st);
      it.owner = accounts_.UserName(ctx, files_.Owner(*st));
    }
  }
  return out;
}

Collection Software::Collect(const Ctx& ctx) {
  Collection c;
  auto receipts = apps_.Receipts(ctx);
  c.Add(receipts.error);
  for (const auto& r : receipts.value->receipts) {
    Item& it = c.items.emplace_back(NewItem("package", "pkg:" + r.id, r.id));
    it.source = "pkg:" + r.id;
    it.meta["version"] = r.version;
    if (!r.date.IsZero()) it.meta["installed_at"] = r.date.UTC().TruncateToSecond().RFC3339();
    if (!r.process.empty()) it.meta["installer"] = r.process;
    if (!r.file.empty()) it.meta["package_file"] = r.file;
  }

  auto index = apps_.Index(ctx);
  c.Add(index.error);
  const auto& list = index.value->apps;
  Items apps(list.size());
  Pool(ctx, 8, list.size(), [&](size_t i) { apps[i] = Application(list[i], *receipts.value); });
  for (auto& it : apps) c.items.push_back(std::move(it));

  for (const auto& [folder, origin] :
       {std::pair<const char*, const char*>{"/opt/homebrew/Cellar", "brew"},
        {"/opt/homebrew/Caskroom", "cask"},
        {"/usr/local/Cellar", "brew"},
        {"/usr/local/Caskroom", "cask"}}) {
    for (auto& it : Homebrew(ctx, folder, origin)) c.items.push_back(std::move(it));
  }
  return c;
}

}  // namespace corvane::collect::darwin
