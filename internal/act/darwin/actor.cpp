#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "internal/act/darwin/darwin.h"
#include "internal/act/darwin/label.h"
#include "internal/act/darwin/safefs.h"
#include "internal/base/strings.h"

namespace corvane::act::darwin {
namespace {

using std::chrono::seconds;

constexpr size_t kPlistLimit = 4 << 20;
constexpr std::string_view kGlobalAgents = "/Library/LaunchAgents/";

bool Stoppable(std::string_view kind) {
  return kind == "launch_agent" || kind == "launch_daemon" || kind == "privileged_helper";
}

// Equal to its cleaned form: no empty, "." or ".." element and no trailing "/".
bool Clean(std::string_view p) {
  if (p.size() < 2 || p[0] != '/' || p.back() == '/') return false;
  if (p.find('\0') != std::string_view::npos) return false;
  for (const auto& c : Split(p.substr(1), "/")) {
    if (c.empty() || c == "." || c == "..") return false;
  }
  return true;
}

std::string Base(const std::string& p) { return SplitPath(p).second; }

std::string FirstErrLine(const sysexec::Output& out) { return ToLower(FirstLine(out.err)); }

bool IsExit(const sysexec::Output& out) {
  return out.error.has_value() && out.error->code == ErrorCode::kExit;
}

Error RunError(const sysexec::Output& out) { return out.error.value_or(Error("command failed")); }

std::optional<int64_t> OwnerOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || st.st_uid == 0) return std::nullopt;
  return static_cast<int64_t>(st.st_uid);
}

// Reads a small regular file through the safe walk; nullopt on any failure.
std::optional<std::string> ReadSmall(const std::string& path) {
  auto e = OpenParent(path);
  if (!e) return std::nullopt;
  struct stat st;
  auto f = OpenRegular(*e, &st);
  if (!f || static_cast<uint64_t>(st.st_size) > kPlistLimit) return std::nullopt;
  std::string data;
  if (!HashFd(f->get(), path, &data, kPlistLimit)) return std::nullopt;
  return data;
}

}  // namespace

std::vector<std::string> DefaultAllowed() {
  return {"/Library/LaunchDaemons/", "/Library/LaunchAgents/", "/Library/PrivilegedHelperTools/",
          "/Users/*/Library/LaunchAgents/", "/var/root/Library/LaunchAgents/"};
}

bool Permitted(const std::string& path, const std::vector<std::string>& allowed) {
  if (!Clean(path)) return false;
  std::string dir = SplitPath(path).first + "/";
  for (const auto& pattern : allowed) {
    if (dir == pattern || fnmatch(pattern.c_str(), dir.c_str(), FNM_PATHNAME) == 0) return true;
  }
  return false;
}

bool NotLoaded(const sysexec::Output& out) {
  if (!IsExit(out)) return false;
  int code = out.error->exit_status;
  if (code == 3 || code == 5 || code == 36 || code == 113) return true;
  std::string line = FirstErrLine(out);
  return Contains(line, "no such process") || Contains(line, "could not find");
}

bool AlreadyLoaded(const sysexec::Output& out) {
  if (!IsExit(out)) return false;
  return out.error->exit_status == 37 || Contains(FirstErrLine(out), "already");
}

std::vector<int64_t> ParsePids(std::string_view out, const std::string& program,
                               std::optional<int64_t> user, int64_t self) {
  auto cut = [](std::string_view s) {
    size_t b = s.find_first_of(" \t");
    if (b == std::string_view::npos) return std::pair(s, std::string_view());
    return std::pair(s.substr(0, b), TrimSpace(s.substr(b)));
  };
  std::vector<int64_t> pids;
  for (std::string_view line : Lines(out)) {
    auto [pid_text, rest] = cut(TrimSpace(line));
    if (user) {
      auto [uid_text, cmd] = cut(rest);
      auto uid = ParseInt(uid_text);
      if (!uid || *uid != *user) continue;
      rest = cmd;
    }
    auto pid = ParseInt(pid_text);
    if (!pid || *pid <= 1 || *pid == self || rest != program) continue;
    pids.push_back(*pid);
  }
  return pids;
}

Actor::Actor(Options opts)
    : opts_([&] {
        if (!opts.now) opts.now = [] { return Time::Now(); };
        while (opts.root.size() > 1 && opts.root.back() == '/') opts.root.pop_back();
        if (opts.root.empty()) opts.root = "/";
        if (!opts.console_uid) {
          std::string console = opts.root == "/" ? "/dev/console" : opts.root + "/dev/console";
#ifdef __APPLE__
          constexpr bool kMac = true;
#else
          constexpr bool kMac = false;
#endif
          if (kMac || opts.root != "/") {
            opts.console_uid = [console] { return OwnerOf(console); };
          } else {
            opts.console_uid = [] { return std::optional<int64_t>(); };
          }
        }
        return std::move(opts);
      }()) {
}

std::unique_ptr<Actor> New(sysexec::Runner& run, std::string root) {
  Options o;
  o.run = &run;
  o.root = std::move(root);
  return std::make_unique<Actor>(std::move(o));
}

std::string Actor::Host(const std::string& mac_path) const {
  return opts_.root == "/" ? mac_path : opts_.root + mac_path;
}

bool Actor::Permitted(const std::string& path) const {
  return darwin::Permitted(path, opts_.allowed);
}

std::string Actor::LabelOf(const std::string& plist_path, const inventory::Item& item) const {
  if (auto data = ReadSmall(Host(plist_path))) {
    if (auto label = PlistLabel(*data)) return *label;
  }
  if (std::string label = item.Meta("label"); !label.empty()) return label;
  return std::string(TrimSuffix(Base(plist_path), ".plist"));
}

std::optional<int64_t> Actor::UserOf(int64_t owner, const inventory::Item& item) const {
  if (auto uid = ParseInt(item.Meta("uid")); uid && *uid > 0) return *uid;
  return owner;
}

std::vector<std::string> Actor::Domains(int64_t owner, const inventory::Item& item) const {
  if (item.kind == "launch_daemon" || item.kind == "privileged_helper") return {"system"};
  if (item.kind != "launch_agent") return {};
  if (item.path.starts_with(kGlobalAgents)) {
    if (auto uid = opts_.console_uid()) return {"gui/" + std::to_string(*uid)};
    return {};
  }
  return {"gui/" + std::to_string(*UserOf(owner, item))};
}

void Actor::Rebootstrap(const std::vector<std::string>& domains,
                        const std::string& plist_path) const {
  if (plist_path.empty()) return;
  for (const auto& d : domains) {
    // The request may have been cancelled (a SIGTERM mid-stop); the job must be put back
    // anyway, so the undo runs on a context of its own with its own 15-second limit.
    Ctx fresh = Ctx::Background().WithTimeout(seconds(15));
    (void)opts_.run->Run(fresh, seconds(15), opts_.launchctl, {"bootstrap", d, plist_path});
  }
}

std::vector<int64_t> Actor::PidsOf(const Ctx& ctx, const std::string& program,
                                   std::optional<int64_t> user) const {
  std::string format = user ? "pid=,uid=,comm=" : "pid=,comm=";
  sysexec::Output out = opts_.run->Run(ctx, seconds(10), opts_.ps, {"-axo", format});
  if (!out.ok()) return {};
  return ParsePids(out.out, program, user, static_cast<int64_t>(getpid()));
}

Result<Record> Actor::Stop(const Ctx& ctx, const inventory::Item& item,
                           const std::string& quarantine_dir, const BeforeMove& before_move) {
  Record rec;
  rec.item = item;
  if (!Stoppable(item.kind)) return Failf("stop: %s items are not supported", item.kind);
  if (!Permitted(item.path)) {
    return Failf("stop: %s is outside the allowed launch directories", Quote(item.path));
  }
  if (quarantine_dir.empty() || quarantine_dir[0] != '/') {
    return Fail("stop: quarantine directory must be an absolute path");
  }

  // Status, owner, mode and hash all come from one descriptor, so they describe one file.
  const std::string host = Host(item.path);
  auto entry = OpenParent(host);
  if (!entry) return Fail(entry.error().Wrap("stop: "));
  auto ls = StatAt(*entry);
  if (!ls) return Fail(ls.error().Wrap("stop: "));
  if (!*ls) return Fail(ErrnoError("stop: lstat " + host + ": ", ENOENT));
  if (!S_ISREG((*ls)->st_mode)) return Failf("stop: %s is not a regular file", item.path);
  struct stat st;
  auto file = OpenRegular(*entry, &st);
  if (!file) {
    if (file.error().code == ErrorCode::kInvalid) {
      return Failf("stop: %s is not a regular file", item.path);
    }
    return Fail(file.error().Wrap("stop: "));
  }
  rec.uid = static_cast<int64_t>(st.st_uid);
  rec.gid = static_cast<int64_t>(st.st_gid);
  rec.mode = static_cast<uint32_t>(st.st_mode & 0777);

  const bool helper = item.kind == "privileged_helper";
  std::string content;
  auto hash = HashFd(file->get(), host, helper ? nullptr : &content, kPlistLimit);
  if (!hash) return Fail(hash.error().Wrap("stop: "));
  rec.sha256 = *hash;
  file->reset();

  std::string label;
  std::string plist_path;
  if (helper) {
    std::string plist = opts_.daemon_dir + "/" + Base(item.path) + ".plist";
    bool exists = false;
    if (auto pe = OpenParent(Host(plist))) {
      auto ps = StatAt(*pe);
      exists = ps && ps->has_value();
    }
    if (exists) {
      label = LabelOf(plist, item);
      plist_path = plist;
    } else {
      label = Base(item.path);
    }
  } else {
    // The bytes just hashed, so the label belongs to the file that is moved.
    std::optional<std::string> parsed;
    if (!content.empty()) parsed = PlistLabel(content);
    if (parsed) {
      label = *parsed;
    } else if (std::string meta = item.Meta("label"); !meta.empty()) {
      label = meta;
    } else {
      label = std::string(TrimSuffix(Base(item.path), ".plist"));
    }
    plist_path = item.path;
  }

  const std::vector<std::string> domains = Domains(rec.uid, item);
  std::vector<std::string> booted;
  for (const auto& d : domains) {
    sysexec::Output out =
        opts_.run->Run(ctx, seconds(15), opts_.launchctl, {"bootout", d + "/" + label});
    if (out.ok()) {
      booted.push_back(d);
    } else if (!NotLoaded(out)) {
      Rebootstrap(booted, plist_path);
      return Fail(RunError(out).Wrap(fmt::sprintf("stop: launchctl bootout %s/%s: ", d, label)));
    }
  }

  if (auto q = OpenDir(quarantine_dir, /*create=*/true); !q) {
    Rebootstrap(booted, plist_path);
    return Fail(q.error().Wrap("stop: "));
  }
  std::string qdir = quarantine_dir;
  while (qdir.size() > 1 && qdir.back() == '/') qdir.pop_back();
  const std::string stored =
      fmt::format("{}/{}-{}-{}", qdir == "/" ? "" : qdir, opts_.now().UnixNano(),
                  rec.sha256.substr(0, 12), Base(item.path));

  Record planned = rec;
  planned.original_path = item.path;
  planned.stored_path = stored;
  planned.undo.push_back("move " + stored + " -> " + item.path);
  if (!plist_path.empty()) {
    for (const auto& d : booted) {
      planned.undo.push_back("launchctl bootstrap " + d + " " + plist_path);
    }
  }
  if (before_move) {
    if (auto noted = before_move(planned); !noted) {
      Rebootstrap(booted, plist_path);
      return Fail(noted.error().Wrap("stop: "));
    }
  }

  MoveOptions mo{
      .mode = rec.mode, .uid = rec.uid, .gid = rec.gid, .expect = &st, .expect_sha256 = rec.sha256};
  if (auto moved = Move(host, stored, mo); !moved) {
    Rebootstrap(booted, plist_path);
    return Fail(moved.error().Wrap("stop: quarantine: "));
  }
  auto stored_hash = HashFile(stored);
  if (!stored_hash || *stored_hash != rec.sha256) {
    MoveOptions back;
    back.mode = rec.mode;
    back.uid = rec.uid;
    back.gid = rec.gid;
    (void)Move(stored, host, back);
    Rebootstrap(booted, plist_path);
    return Fail("stop: quarantined copy does not match the original hash");
  }

  rec = std::move(planned);

  const std::string program = helper ? item.path : item.target;
  if (!program.empty()) {
    // A user's own agent may only end that user's processes, so naming another program as
    // its target cannot make us end someone else's.
    std::optional<int64_t> user;
    if (item.kind == "launch_agent" && !item.path.starts_with(kGlobalAgents)) {
      user = UserOf(rec.uid, item);
    }
    std::vector<std::string> killed;
    for (int64_t pid : PidsOf(ctx, program, user)) {
      sysexec::Output out =
          opts_.run->Run(ctx, seconds(5), opts_.kill, {"-TERM", std::to_string(pid)});
      if (!out.ok()) continue;
      killed.push_back(std::to_string(pid));
      rec.item.meta = item.meta;
      rec.item.meta["killed_pids"] = Join(killed, ",");
    }
  }
  return rec;
}

Result<Actor::Place> Actor::Locate(const Record& record) {
  Place p;
  auto look = [&](const std::string& path, bool* present, bool* intact) -> Status {
    if (path.empty()) return Ok();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Ok();
      return Fail(ErrnoError("lstat " + path + ": ", errno));
    }
    *present = true;
    if (!S_ISREG(st.st_mode)) return Ok();
    auto h = HashFile(path);
    *intact = h && *h == record.sha256;
    return Ok();
  };
  if (!record.original_path.empty()) {
    TRY(look(Host(record.original_path), &p.original, &p.original_intact));
  }
  TRY(look(record.stored_path, &p.stored, &p.stored_intact));
  return p;
}

Status Actor::Restore(const Ctx& ctx, const Record& record) {
  if (record.stored_path.empty() || record.original_path.empty()) {
    return Fail("restore: incomplete record");
  }
  if (!Permitted(record.original_path)) {
    return Failf("restore: %s is outside the allowed launch directories",
                 Quote(record.original_path));
  }
  struct stat st;
  auto hash = HashFile(record.stored_path, &st);
  if (!hash) return Fail(hash.error().Wrap("restore: "));
  if (*hash != record.sha256) {
    return Fail("restore: quarantined file was altered, refusing to restore");
  }
  const std::string host = Host(record.original_path);
  {
    auto entry = OpenParent(host);
    if (!entry) return Fail(entry.error().Wrap("restore: "));
    auto existing = StatAt(*entry);
    if (!existing) return Fail(existing.error().Wrap("restore: "));
    if (*existing) return Failf("restore: %s already exists", record.original_path);
  }
  // The quarantine is root's alone, so mode and owner are set on the file before it leaves;
  // once back in a user's folder its name could be swapped for another file.
  MoveOptions mo{.mode = record.mode,
                 .uid = record.uid,
                 .gid = record.gid,
                 .set_attrs = true,
                 .expect = &st,
                 .expect_sha256 = record.sha256};
  if (auto moved = Move(record.stored_path, host, mo); !moved) {
    return Fail(moved.error().Wrap("restore: "));
  }

  std::vector<std::string> failures;
  ErrorCode code = ErrorCode::kOther;
  for (const auto& line : record.undo) {
    if (!line.starts_with("launchctl bootstrap ")) continue;
    std::string_view rest = std::string_view(line).substr(sizeof("launchctl bootstrap ") - 1);
    size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) continue;
    std::string domain(rest.substr(0, blank));
    std::string path(rest.substr(blank + 1));
    sysexec::Output out =
        opts_.run->Run(ctx, seconds(15), opts_.launchctl, {"bootstrap", domain, path});
    if (out.ok() || AlreadyLoaded(out)) continue;
    Error err = RunError(out);
    if (failures.empty()) code = err.code;
    failures.push_back(
        fmt::sprintf("restore: launchctl bootstrap %s %s: %s", domain, path, err.text));
  }
  if (!failures.empty()) return Fail(Error(code, Join(failures, "\n")));
  return Ok();
}

}  // namespace corvane::act::darwin
