// Applications, package receipts, file hashes and the origin of items.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "internal/base/crypto.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/collect/darwin/env.h"
#include "internal/collect/darwin/plist.h"

namespace corvane::collect::darwin {

namespace {

using namespace std::chrono_literals;

constexpr int64_t kMaxHash = 1073741824;  // 1 GiB; larger files are never read

// Reads and digests an open file in large blocks: as fast as the disk and the digest allow.
std::string DigestFD(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return "";
  constexpr size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.get(), static_cast<size_t>(n));
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), out, &len) != 1) return "";
  return HexEncode(std::string_view(reinterpret_cast<char*>(out), len));
}

}  // namespace

std::string Sha256Bytes(std::string_view bytes) { return Sha256Hex(bytes); }

std::string ShortHash(std::string_view text) { return Sha256Hex(text).substr(0, 12); }

bool Interesting(std::string_view path) {
  constexpr std::string_view kApps = "/Applications/";
  if (std::string_view(path).starts_with(kApps)) {
    std::string_view rest = path.substr(kApps.size());
    size_t i = rest.find(".app");
    return i == std::string_view::npos || i + 4 == rest.size();
  }
  static constexpr std::string_view kPrefixes[] = {
      "/Library/LaunchDaemons/",
      "/Library/LaunchAgents/",
      "/Library/PrivilegedHelperTools/",
      "/Library/Security/",
      "/Library/Extensions/",
      "/Library/Application Support/",
      "/usr/local/",
      "/opt/",
      "/private/etc/",
      "/etc/",
      "/Library/StartupItems/",
      "/Library/SystemExtensions/",
  };
  for (auto p : kPrefixes) {
    if (std::string_view(path).starts_with(p)) return true;
  }
  return false;
}

Result<Receipt> ParseReceipt(std::string_view bytes) {
  TRY_ASSIGN(PlistValue v, DecodePlist(bytes));
  if (!v.IsDict()) return Fail(ErrorCode::kInvalid, "receipt: not a dictionary");
  Receipt r;
  r.id = v.Str("PackageIdentifier");
  r.version = v.Str("PackageVersion");
  if (const PlistValue* d = v.Get("InstallDate");
      d != nullptr && d->type == PlistValue::Type::kDate) {
    r.date = d->date;
  }
  r.process = v.Str("InstallProcessName");
  r.prefix = v.Str("InstallPrefixPath");
  r.file = v.Str("PackageFileName");
  return r;
}

std::optional<App> ReadInfoPlist(const Files& files, const std::string& bundle) {
  auto data = files.ReadFile(JoinPath(bundle, "Contents/Info.plist"));
  if (!data) return std::nullopt;
  auto v = DecodePlist(*data);
  if (!v || !v->IsDict()) return std::nullopt;
  App a;
  a.path = bundle;
  a.bundle_id = v->Str("CFBundleIdentifier");
  a.name = v->Str("CFBundleName");
  if (a.name.empty()) a.name = v->Str("CFBundleDisplayName");
  if (a.name.empty()) a.name = std::string(TrimSuffix(BaseName(bundle), ".app"));
  a.version = v->Str("CFBundleShortVersionString");
  if (a.version.empty()) a.version = v->Str("CFBundleVersion");
  std::string exe = v->Str("CFBundleExecutable");
  if (!exe.empty()) {
    // The name is the bundle's own text: a "../" in it must not point the hash and the
    // signature check at a file outside the bundle.
    std::string inside = CleanPath(bundle) + "/";
    std::string exec = JoinPath(inside + "Contents/MacOS", exe);
    if (exec.starts_with(inside)) a.exec = std::move(exec);
  }
  return a;
}

Loaded<AppIndex> Apps::LoadIndex(const Ctx& ctx) {
  struct Folder {
    std::string path, owner;
  };
  std::vector<Folder> folders = {{"/Applications", ""}, {"/Applications/Utilities", ""}};
  auto people = accounts_.Humans(ctx);
  for (const auto& u : *people.value) folders.push_back({JoinPath(u.home, "Applications"), u.name});

  AppIndex idx;
  Collection problems;
  for (const auto& f : folders) {
    auto names = files_.ReadDir(f.path);
    if (!names) {
      problems.Add(Describe(f.path, names.error()));
      continue;
    }
    std::vector<std::string> candidates;
    for (const auto& n : *names) {
      std::string p = f.path + "/" + n;
      if (std::string_view(n).ends_with(".app")) {
        candidates.push_back(p);
        continue;
      }
      if (f.path != "/Applications" || n == "Utilities") continue;
      auto st = files_.Stat(p, false);
      if (!st || !S_ISDIR(st->st_mode)) continue;
      auto inner = files_.ReadDir(p);
      if (!inner) continue;
      for (const auto& m : *inner) {
        if (std::string_view(m).ends_with(".app")) candidates.push_back(p + "/" + m);
      }
    }
    for (const auto& c : candidates) {
      if (ctx.Done()) return Share(std::move(idx), problems.error);
      App a;
      if (auto r = ReadInfoPlist(files_, c)) {
        a = *r;
      } else {
        a.path = c;
        a.name = std::string(TrimSuffix(BaseName(c), ".app"));
      }
      a.owner = f.owner;
      idx.apps.push_back(a);
      for (const char* sub :
           {"LaunchDaemons", "LaunchAgents", "LaunchServices", "SystemExtensions", "LoginItems"}) {
        auto entries = files_.ReadDir(c + "/Contents/Library/" + sub);
        if (!entries) continue;
        for (const auto& e : *entries) {
          std::string name = e;
          idx.embedded[name] = c;
          for (std::string_view suffix : {".plist", ".systemextension", ".dext"}) {
            name = std::string(TrimSuffix(name, suffix));
            idx.embedded[name] = c;
          }
        }
      }
    }
  }
  return Share(std::move(idx), problems.error);
}

Loaded<AppIndex> Apps::Index(const Ctx& ctx) {
  return cache_.Get<AppIndex>(ctx, "apps", 60s, [&] { return LoadIndex(ctx); });
}

Loaded<ReceiptIndex> Apps::LoadReceipts(const Ctx& ctx) {
  const std::string dir = "/var/db/receipts";
  ReceiptIndex idx;
  auto names = files_.ReadDir(dir);
  if (!names) return Share(std::move(idx), Describe(dir, names.error()));
  for (const auto& n : *names) {
    if (!std::string_view(n).ends_with(".plist")) continue;
    auto data = files_.ReadFile(dir + "/" + n);
    if (!data) continue;
    auto r = ParseReceipt(*data);
    if (!r || r->id.empty()) continue;
    idx.receipts.push_back(*r);
    idx.by_id[r->id] = *r;
    if (std::string_view(ToLower(r->id)).starts_with("com.apple.") || ctx.Done()) continue;
    std::string bom = dir + "/" + std::string(TrimSuffix(n, ".plist")) + ".bom";
    auto out = commands_.Run(ctx, 5s, "/usr/bin/lsbom", {"-s", "-f", bom});
    if (out.error) continue;
    std::string prefix = r->prefix.empty() ? "/" : r->prefix;
    for (const auto& raw : Split(out.out, "\n")) {
      std::string_view line = TrimSpace(raw);
      if (!line.empty() && line.front() == '.') line.remove_prefix(1);
      if (line.empty()) continue;
      std::string p = CleanPath("/" + prefix + "/" + std::string(line));
      if (Interesting(p)) idx.files[p] = r->id;
    }
  }
  std::stable_sort(idx.receipts.begin(), idx.receipts.end(),
                   [](const Receipt& a, const Receipt& b) { return a.id < b.id; });
  return Share(std::move(idx));
}

Loaded<ReceiptIndex> Apps::Receipts(const Ctx& ctx) {
  return cache_.Get<ReceiptIndex>(ctx, "receipts", 300s, [&] { return LoadReceipts(ctx); });
}

void Apps::Attribute(const Ctx& ctx, Item& item, const std::vector<std::string>& paths) {
  std::vector<std::string_view> views(paths.begin(), paths.end());
  Attribute(ctx, item, views);
}

void Apps::Attribute(const Ctx& ctx, Item& item, std::span<const std::string_view> paths) {
  Attribute(Fetch(ctx), item, paths);
}

void Apps::Attribute(const Origins& origins, Item& item, std::span<const std::string_view> paths) {
  const auto& rec = origins.receipts;
  const auto& idx = origins.apps;
  const auto& files = rec.value->files;
  std::string room;
  for (const auto& p : paths) {
    if (p.empty() || files.empty()) continue;
    // The path as given, then each folder above it: once cleaned by the first DirName, the
    // folder of a path is the text before its last "/".
    const std::string_view clean = DirNameView(p, room);
    std::string_view cur = p;
    bool given = true;
    while (!cur.empty() && cur != "/" && cur != ".") {
      auto hit = files.find(cur);
      if (hit != files.end()) {
        item.source = "pkg:" + hit->second;
        auto r = rec.value->by_id.find(hit->second);
        if (r != rec.value->by_id.end() && !r->second.date.IsZero()) {
          item.meta["source_installed_at"] = r->second.date.UTC().TruncateToSecond().RFC3339();
        }
        return;
      }
      if (given) {
        cur = clean;
        given = false;
      } else {
        size_t slash = cur.rfind('/');
        cur = slash == std::string_view::npos ? std::string_view(".")
              : slash == 0                    ? std::string_view("/")
                                              : cur.substr(0, slash);
      }
    }
  }
  // Where package managers keep what they install, in the order they are tried.
  static constexpr std::pair<std::string_view, std::string_view> kManaged[] = {
      {"/opt/homebrew/Cellar/", "brew:"},
      {"/opt/homebrew/Caskroom/", "cask:"},
      {"/usr/local/Cellar/", "brew:"},
      {"/usr/local/Caskroom/", "cask:"},
  };
  for (const auto& p : paths) {
    if (p.empty()) continue;
    size_t app = p.find(".app/");
    if (app != std::string::npos && app > 0) {
      item.source = "app:" + std::string(p.substr(0, app + 4));
      return;
    }
    if (p.ends_with(".app")) {
      item.source = "app:" + std::string(p);
      return;
    }
    std::string_view base = BaseNameView(p);
    if (auto e = idx.value->embedded.find(base); e != idx.value->embedded.end()) {
      item.source = "app:" + e->second;
      return;
    }
    if (auto e = idx.value->embedded.find(TrimSuffix(base, ".plist"));
        e != idx.value->embedded.end()) {
      item.source = "app:" + e->second;
      return;
    }
    auto resolved = files_.Root().Real(p);
    std::string_view real = resolved ? std::string_view(*resolved) : p;
    for (const auto& [head, scheme] : kManaged) {
      if (!real.starts_with(head)) continue;
      std::string_view rest = real.substr(head.size());
      std::string_view name = rest.substr(0, rest.find('/'));
      if (name.empty()) continue;
      item.source = std::string(scheme) + std::string(name);
      return;
    }
  }
}

std::string Hashes::Sha256File(const std::string& path) {
  struct stat st;
  if (files_.Root().Stat(path, true, st) != 0) return "";
  return Sha256File(path, st);
}

std::string Hashes::Sha256File(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxHash) return "";
  const FileStamp want = FileStamp::Of(st);
  {
    std::shared_lock lock(mu_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.stamp == want) return it->second.sum;
  }
  // Non-blocking so a file swapped for a FIFO between the stat and the open cannot hang us;
  // the identity is then taken from the open file itself.
  std::string host = files_.Root().Host(path, true);
  int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat fst;
  if (::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode) || fst.st_size > kMaxHash) {
    ::close(fd);
    return "";
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::string sum = DigestFD(fd);
  ::close(fd);
  if (sum.empty()) return "";
  std::lock_guard lock(mu_);
  entries_[path] = Entry{FileStamp::Of(fst), sum};
  return sum;
}

bool Files::UserWritableDir(const std::string& path) const {
  static constexpr std::string_view kPrefixes[] = {
      "/tmp/",          "/private/tmp/",         "/var/tmp/",     "/private/var/tmp/",
      "/Users/Shared/", "/private/var/folders/", "/var/folders/", "/Volumes/",
      "/Users/",
  };
  for (auto p : kPrefixes) {
    if (std::string_view(path).starts_with(p)) return true;
  }
  std::string owned;
  std::string_view dir = DirNameView(path, owned);
  struct stat st;
  if (root_.Stat(dir, true, st) != 0) return false;
  return Owner(st) != 0 || (st.st_mode & 0022) != 0;
}

}  // namespace corvane::collect::darwin
