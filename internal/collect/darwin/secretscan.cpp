#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>

#include "internal/base/fileutil.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"
#include "internal/base/timeutil.h"
#include "internal/collect/darwin/secrets.h"

namespace corvane::collect::darwin {

namespace {

constexpr int64_t kMaxFileBytes = 16 << 20;
constexpr int64_t kMaxEntries = 300000;
constexpr size_t kBinaryWindow = 8192;

const char* const kHistoryFiles[] = {
    ".zsh_history",
    ".bash_history",
    ".zhistory",
    ".sh_history",
    ".local/share/fish/fish_history",
    ".python_history",
    ".node_repl_history",
    ".psql_history",
    ".mysql_history",
    ".sqlite_history",
    ".irb_history",
    ".rediscli_history",
    ".mongosh/mongosh_repl_history",
    ".dbshell",
};

const char* const kAIToolDirs[] = {
    ".claude",
    ".codex",
    ".gemini",
    ".cursor",
    ".continue",
    ".aider",
    ".copilot",
    ".config/github-copilot",
    ".windsurf",
    ".codeium",
    ".lmstudio",
    "Library/Application Support/Claude/logs",
    "Library/Logs/Claude",
};

const std::set<std::string, std::less<>>& SkipDirs() {
  static const std::set<std::string, std::less<>> dirs = {
      "node_modules", ".git",       ".hg",           ".svn",        "Library",    ".Trash",
      ".cache",       "venv",       ".venv",         "__pycache__", ".npm",       ".cargo",
      ".rustup",      ".gradle",    ".m2",           "Pictures",    "Movies",     "Music",
      "Applications", ".pyenv",     ".nvm",          ".docker",     "vendor",     "Pods",
      "DerivedData",  ".pub-cache", "build",         "dist",        ".dart_tool", "target",
      ".next",        ".terraform", "site-packages", "go",          ".orbstack",
  };
  return dirs;
}

bool AcceptAll(std::string_view) { return true; }

struct Entry {
  std::string name;
  unsigned char type;  // the entry's DT_ type; DT_UNKNOWN where the file system gives none
  bool operator<(const Entry& o) const { return name < o.name; }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
// A folder's entry stream, holding its descriptor.
using Dir = std::unique_ptr<DIR, DirCloser>;

// The entries of a folder's stream, sorted by name.
std::vector<Entry> List(DIR* d) {
  std::vector<Entry> entries;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") entries.push_back({std::string(n), e->d_type});
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

int Slashes(std::string_view p) { return static_cast<int>(std::count(p.begin(), p.end(), '/')); }

std::string Join(std::string_view dir, std::string_view name) {
  std::string d(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d == "/" ? "/" + std::string(name) : d + "/" + std::string(name);
}

struct Facts {
  int64_t size = 0;
  int64_t mtime = 0;
  mode_t mode = 0;
};

// One run of the collector; dropped afterwards.
class Run {
 public:
  Run(Env& env, const Ctx& ctx, const Scanner& scanner)
      : env_(env), ctx_(ctx), scanner_(scanner), budget_(env.secrets.budget), start_(Time::Now()) {}

  Collection Go();

 private:
  enum class Step { kGoOn, kSkip, kStop };
  using Filter = bool (*)(std::string_view);

  void Walk(const User& acct, const std::string& root, int depth, std::string_view area,
            Filter filter);
  void WalkBelowHome(const User& acct, const std::string& rel, int depth, std::string_view area,
                     Filter filter);
  bool OpenBelowHome(const User& acct, const std::vector<std::string>& parts, size_t count,
                     const std::string& path, std::optional<Fd>& dir);
  bool WalkDir(const User& acct, Fd folder, const std::string& path, int level, int depth,
               std::string_view area, Filter filter);
  void History(const User& acct, const std::string& rel);
  void File(const User& acct, int dir, const std::string& name, const std::string& path,
            const struct stat& st, std::string_view area);
  void Creds(const User& acct);
  std::optional<std::string> Read(const std::string& path, Facts* facts);
  void AddCred(const User& acct, const std::string& path, const Facts& f, const Cred& cred);
  void Dates(Item& it, int64_t mtime) const;
  bool Halted() const { return ctx_.Done() || budget_.load() <= 0; }

  Env& env_;
  const Ctx& ctx_;
  const Scanner& scanner_;
  std::atomic<int64_t> budget_;
  Collection c_;
  std::set<std::string> seen_;
  int64_t files_ = 0;
  Time start_;
};

void Run::Dates(Item& it, int64_t mtime) const {
  int64_t hours = (start_.UnixNano() - Time::FromUnix(mtime).UnixNano()) / 3600000000000LL;
  it.meta["age_days"] = std::to_string(hours / 24);
  it.meta["modified"] = Time::FromUnix(mtime).UTC().RFC3339();
}

void Run::File(const User& acct, int dir, const std::string& name, const std::string& path,
               const struct stat& st, std::string_view area) {
  if (!seen_.insert(path).second) return;
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return;
  bool tail = area == "history" || area == "ai_tool" || area == "tool_temp";
  int64_t amount = std::min<int64_t>(st.st_size, kMaxFileBytes);
  struct stat opened {};
  // Never more than was taken from the budget, even from a file that grew meanwhile.
  auto r = ReadFileBounded(name, {.limit = static_cast<size_t>(amount),
                                  .truncate = true,
                                  .follow_links = false,
                                  .tail = tail,
                                  .dir_fd = dir,
                                  .info = &opened});
  // The status is filled in once the file is open: a file that could not be opened costs
  // nothing, one whose read failed costs what was set aside for it.
  const bool was_opened = S_ISREG(opened.st_mode);
  if (was_opened) budget_.fetch_sub(amount);
  if (!r) {
    // A history file that turned into something else meanwhile stays silent; one that could
    // not be opened is named, whatever the reason.
    if (area == "history" && !was_opened && !r.error().is(ErrorCode::kInvalid)) {
      c_.Add(Describe(path, r.error()));
    }
    return;
  }
  std::string& data = *r;
  bool binary = area != "history" && area != "env_file" &&
                ::memchr(data.data(), 0, std::min(data.size(), kBinaryWindow)) != nullptr;
  if (!binary) {
    for (const auto& f : scanner_.Scan(data)) {
      Item it =
          NewItem("secret", path + ":" + f.Type + ":" + f.Hash, f.Type + " in " + BaseName(path));
      it.path = path;
      it.owner = acct.name;
      it.meta["type"] = f.Type;
      it.meta["prefix"] = f.Prefix;
      it.meta["area"] = std::string(area);
      it.meta["line"] = std::to_string(f.Line);
      Dates(it, st.st_mtime);
      if (f.Count > 1) it.meta["count"] = std::to_string(f.Count);
      if (st.st_size > kMaxFileBytes) it.meta["partial"] = "true";
      c_.items.push_back(std::move(it));
    }
  }
  // What was read held the secrets in clear: wipe it before the memory goes back.
  OPENSSL_cleanse(data.data(), data.size());
}

void Run::Walk(const User& acct, const std::string& root, int depth, std::string_view area,
               Filter filter) {
  auto st = env_.files.Stat(root, false);
  if (!st) {
    c_.Add(Describe(root, st.error()));
    return;
  }
  if (!S_ISDIR(st->st_mode)) return;
  if (Halted()) return;
  std::string host = env_.files.Root().Host(root, false);
  auto dir = OpenFolderAt(AT_FDCWD, host);
  if (!dir) {
    c_.Add(Describe(root, env_.files.Root().Unhost(
                              ErrnoError("open " + host + ": ", dir.error().err), host, root)));
    return;
  }
  WalkDir(acct, std::move(*dir), root, Slashes(root), depth, area, filter);
}

// Answers false when the whole walk must stop.
bool Run::WalkDir(const User& acct, Fd folder, const std::string& path, int level, int depth,
                  std::string_view area, Filter filter) {
  // The stream keeps the folder's descriptor for the names below it: no copy of it to open.
  Dir stream(::fdopendir(folder.get()));
  if (!stream) return true;
  folder.release();
  const int dir = ::dirfd(stream.get());
  for (const auto& [name, listed] : List(stream.get())) {
    if (Halted()) return false;
    std::string child = Join(path, name);
    // The entry's own type spares a stat of every entry but the files that are read, which
    // need their size and dates.
    unsigned char type = listed;
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      bool env_file = area == "env_file";
      if (env_file && SkipDirs().count(name)) continue;
      if (Slashes(child) - level >= depth) continue;
      if (env_file && (name == "Desktop" || name == "Documents" || name == "Downloads") &&
          path == acct.home) {
        continue;
      }
      if (!env_file && (name == "node_modules" || name == ".git")) continue;
      auto sub = OpenFolderAt(dir, name);
      if (!sub) continue;
      if (!WalkDir(acct, std::move(*sub), child, level, depth, area, filter)) return false;
      continue;
    }
    if (++files_ > kMaxEntries) return false;
    if (type != DT_REG || !filter(child)) continue;
    if (listed != DT_UNKNOWN && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    File(acct, dir, name, child, st, area);
  }
  return true;
}

// The folder made of the first `count` parts below the home folder, opened one element at a
// time without following links: the account may have linked any of them elsewhere, and root
// must not read another account's files under this one's name. A linked or missing element
// gives nothing silently; any other failure is gathered under `path`.
bool Run::OpenBelowHome(const User& acct, const std::vector<std::string>& parts, size_t count,
                        const std::string& path, std::optional<Fd>& dir) {
  std::string host = env_.files.Root().Host(acct.home, true);
  Fd home(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  int err = errno;
  if (home) {
    auto got = OpenFoldersAt(std::move(home), std::span(parts).first(count));
    if (got) {
      dir.emplace(std::move(*got));
      return true;
    }
    err = got.error().why.err;
  }
  if (err != ELOOP && err != ENOTDIR) {
    c_.Add(Describe(path, ErrnoError("open " + path + ": ", err)));
  }
  return false;
}

// A history file below the home folder: every folder on the way is opened without following
// links, like the walks.
void Run::History(const User& acct, const std::string& rel) {
  auto parts = Split(rel, "/");
  const std::string path = Join(acct.home, rel);
  std::optional<Fd> dir;
  if (!OpenBelowHome(acct, parts, parts.size() - 1, path, dir)) return;
  struct stat st;
  if (::fstatat(dir->get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  File(acct, dir->get(), parts.back(), path, st, "history");
}

// A walk whose root lies below the home folder, reached without following links.
void Run::WalkBelowHome(const User& acct, const std::string& rel, int depth, std::string_view area,
                        Filter filter) {
  auto parts = Split(rel, "/");
  const std::string root = Join(acct.home, rel);
  std::optional<Fd> dir;
  if (!OpenBelowHome(acct, parts, parts.size(), root, dir) || Halted()) return;
  WalkDir(acct, std::move(*dir), root, Slashes(root), depth, area, filter);
}

std::optional<std::string> Run::Read(const std::string& path, Facts* facts) {
  auto st = env_.files.Stat(path, true);
  if (!st) {
    c_.Add(Describe(path, st.error()));
    return std::nullopt;
  }
  if (!S_ISREG(st->st_mode) || st->st_size > kMaxFileBytes) return std::nullopt;
  auto r = env_.files.ReadFile(path, kMaxFileBytes);
  if (!r) {
    c_.Add(Describe(path, r.error()));
    return std::nullopt;
  }
  *facts = {st->st_size, st->st_mtime, st->st_mode};
  return std::move(*r);
}

void Run::AddCred(const User& acct, const std::string& path, const Facts& f, const Cred& cred) {
  Item it =
      NewItem("secret", "cli:" + cred.Tool + ":" + acct.name + ":" + cred.ID + ":" + cred.Type,
              cred.Tool + " credential (" + cred.ID + ")");
  it.path = path;
  it.owner = acct.name;
  it.meta["type"] = cred.Type;
  it.meta["tool"] = cred.Tool;
  it.meta["area"] = "cli_credentials";
  it.meta["storage"] = cred.Storage;
  if (!cred.Prefix.empty()) it.meta["prefix"] = cred.Prefix;
  Dates(it, f.mtime);
  it.meta["mode"] = fmt::sprintf("%o", static_cast<unsigned>(f.mode & 0777));
  c_.items.push_back(std::move(it));
}

void Run::Creds(const User& acct) {
  using Parser = std::vector<Cred> (*)(std::string_view);
  const std::pair<const char*, Parser> parsed[] = {
      {".config/gh/hosts.yml", ParseGHHosts},
      {".aws/credentials", ParseAWSCredentials},
      {".kube/config", ParseKubeconfig},
      {".docker/config.json", ParseDockerConfig},
      {".npmrc", ParseNpmrc},
      {".netrc", ParseNetrc},
  };
  Facts f;
  for (const auto& [rel, parse] : parsed) {
    std::string path = Join(acct.home, rel);
    auto data = Read(path, &f);
    if (!data) continue;
    for (const auto& cred : parse(*data)) AddCred(acct, path, f, cred);
    OPENSSL_cleanse(data->data(), data->size());
  }
  auto gcloud = [&](const std::string& path, const std::string& id, bool json) {
    auto data = Read(path, &f);
    if (!data) return;
    std::string type = json ? ParseGcloudADC(*data) : "";
    OPENSSL_cleanse(data->data(), data->size());
    AddCred(acct, path, f,
            {"gcloud", id, type.empty() ? "gcloud_credentials" : "gcloud_" + type, "file", ""});
  };
  for (const char* rel : {".config/gcloud/application_default_credentials.json",
                          ".config/gcloud/credentials.db", ".config/gcloud/access_tokens.db"}) {
    std::string path = Join(acct.home, rel);
    gcloud(path, BaseName(path), std::string_view(rel).ends_with(".json"));
  }
  std::string legacy = Join(acct.home, ".config/gcloud/legacy_credentials");
  if (auto names = env_.files.ReadDir(legacy)) {
    for (const auto& name : *names) {
      std::string path = Join(Join(legacy, name), "adc.json");
      if (!env_.files.Exists(path)) continue;
      gcloud(path, name, true);
    }
  }
}

Collection Run::Go() {
  auto humans = env_.accounts.Humans(ctx_);
  c_.Add(humans.error);
  std::vector<User> accounts = *humans.value;
  if (env_.daemon.root) accounts.push_back({"root", 0, "/var/root", false});
  bool full = FullDisk(env_.files);
  if (!full) c_.Add(Error("secrets: no Full Disk Access, Desktop and Documents skipped"));

  for (const auto& acct : accounts) {
    if (ctx_.Done()) break;
    if (auto listed = env_.files.ReadDir(acct.home); !listed) {
      c_.Add(Describe(acct.home, listed.error()));
      continue;
    }
    for (const char* rel : kHistoryFiles) History(acct, rel);
    Creds(acct);
    for (const char* rel : kAIToolDirs) WalkBelowHome(acct, rel, 8, "ai_tool", AcceptAll);
    Walk(acct, Join(acct.home, "Downloads"), 3, "downloads", TextLike);
    Walk(acct, acct.home, 6, "env_file", IsEnvFile);
    if (full) {
      Walk(acct, Join(acct.home, "Desktop"), 6, "env_file", IsEnvFile);
      Walk(acct, Join(acct.home, "Documents"), 6, "env_file", IsEnvFile);
    }
  }

  uint32_t uid = env_.daemon.uid;
  User self{env_.accounts.UserName(ctx_, uid), uid, "", false};
  std::vector<std::string> temps = {"/private/tmp/claude-" + std::to_string(uid)};
  const char* tmpdir = ::getenv("TMPDIR");
  // launchd gives its jobs no TMPDIR; "/tmp" is itself a link on macOS, and a walk stops at a
  // linked root, so the fallback is the folder it points to.
  temps.push_back(tmpdir && *tmpdir ? tmpdir : "/private/tmp");
  if (env_.daemon.root) {
    if (auto names = env_.files.ReadDir("/private/tmp")) {
      for (const auto& n : *names) {
        if (n.starts_with("claude-")) temps.push_back("/private/tmp/" + n);
      }
    }
  }
  for (const auto& t : temps) Walk(self, t, 6, "tool_temp", AcceptAll);

  if (budget_.load() < 1) c_.Add(Error("secrets: byte budget reached, scan incomplete"));
  if (auto e = ctx_.Err(); e && ctx_.Done()) {
    c_.Add(Error(fmt::sprintf("secrets: %s, scan incomplete", e->text)));
  }
  return std::move(c_);
}

}  // namespace

bool IsEnvFile(std::string_view path) {
  std::string base = BaseName(path);
  return base == ".env" || base.starts_with(".env.") || base.ends_with(".env");
}

bool TextLike(std::string_view path) {
  static const std::set<std::string, std::less<>> exts = {
      ".sh",  ".tf",   ".ts",   ".js",   ".md",   ".py",   ".env",    ".txt",
      ".key", ".csv",  ".cfg",  ".ini",  ".har",  ".yml",  ".xml",    ".pem",
      ".log", ".ovpn", ".toml", ".yaml", ".conf", ".json", ".tfvars", ".properties",
  };
  std::string base = BaseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return true;
  if (exts.count(ToLower(std::string_view(base).substr(dot)))) return true;
  return IsEnvFile(path);
}

bool FullDisk(const Files& files) {
  std::string host = files.Root().Host("/Library/Application Support/com.apple.TCC/TCC.db");
  int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Collection Secrets::Collect(const Ctx& ctx) {
  std::call_once(built_, [this] { scanner_ = NewScanner(env_.secrets.prefixes); });
  return Run(env_, ctx, *scanner_).Go();
}

}  // namespace corvane::collect::darwin
