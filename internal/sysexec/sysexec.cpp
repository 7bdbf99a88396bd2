#include "internal/sysexec/sysexec.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "internal/base/fileutil.h"
#include "internal/base/strings.h"

extern char** environ;

namespace corvane::sysexec {

namespace {

constexpr Duration kWaitDelay = seconds(1);

// The locale, PATH and loader variables of the daemon never reach a child; the fixed values
// below replace the first three.
constexpr std::array<std::string_view, 10> kDropped = {
    "LANG",
    "PATH",
    "LC_ALL",
    "LC_MESSAGES",
    "DYLD_LIBRARY_PATH",
    "DYLD_FRAMEWORK_PATH",
    "DYLD_INSERT_LIBRARIES",
    "LD_PRELOAD",
    "LD_LIBRARY_PATH",
    "LD_AUDIT",
};
constexpr std::array<std::string_view, 3> kAdded = {
    "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
    "LANG=C",
    "LC_ALL=C",
};

std::mutex hidden_mu;
std::set<std::string, std::less<>>& Hidden() {
  static std::set<std::string, std::less<>> names;  // Guarded by hidden_mu.
  return names;
}

// A pipe whose two ends are close-on-exec, so that runs on other threads never inherit them
// (an inherited write end would keep our reader waiting).
bool MakePipe(Fd* r, Fd* w) {
  int p[2];
#ifdef __APPLE__
  if (::pipe(p) != 0) return false;
  ::fcntl(p[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(p[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
#endif
  *r = Fd(p[0]);
  *w = Fd(p[1]);
  return true;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Finds a program name in the daemon's own PATH. Folders given relative to the current one are
// skipped, so that the working folder never decides which program runs.
Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  for (const auto& dir : Split(path ? path : "", ":")) {
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return Fail(ErrorCode::kNotExist, "executable file not found in $PATH");
}

// The state a run shares with the thread that reaps the child and with the context callback
// that kills it.
struct Child {
  pid_t pid = -1;
  std::mutex mu;
  bool reaped = false;           // Guarded by mu.
  bool killed = false;           // Guarded by mu.
  int status = 0;                // Guarded by mu; valid once reaped.
  Ctx::Clock::time_point ended;  // Guarded by mu: when it was reaped or killed, first of both.
  Fd wake_r, wake_w;             // A byte on wake_w wakes the reader.

  void Wake() {
    char b = 1;
    while (::write(wake_w.get(), &b, 1) < 0 && errno == EINTR) {
    }
  }

  // Kills only the program itself. The pid cannot have been reused: it is still ours until
  // reaped, and reaping happens under mu.
  void Kill() {
    {
      std::lock_guard lock(mu);
      if (reaped || killed) return;
      ::kill(pid, SIGKILL);
      killed = true;
      ended = Ctx::Clock::now();
    }
    Wake();
  }

  void Reap() {
    // Wait for the end without reaping, then reap under the lock so that Kill never signals a
    // pid that another process may have been given.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    {
      std::lock_guard lock(mu);
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      status = st;
      reaped = true;
      if (!killed) ended = Ctx::Clock::now();
    }
    Wake();
  }
};

}  // namespace

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  std::lock_guard lock(hidden_mu);
  const auto& hidden = Hidden();
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool drop = hidden.contains(name);
    for (auto d : kDropped) drop = drop || name == d;
    if (!drop) env.emplace_back(entry);
  }
  for (auto a : kAdded) env.emplace_back(a);
  return env;
}

void HideFromChildren(const std::vector<std::string>& names) {
  std::lock_guard lock(hidden_mu);
  for (const auto& n : names) {
    if (!n.empty()) Hidden().insert(n);
  }
}

Output Exec::Run(const Ctx& ctx, Duration limit, const std::string& program,
                 const std::vector<std::string>& args) {
  if (limit <= Duration(0)) limit = kDefaultLimit;
  Output res;
  Ctx run = ctx.WithTimeout(limit);
  auto timed_out = [&] {
    res.code = 0;
    res.error = Error(ErrorCode::kTimeout,
                      fmt::format("{}: timed out after {}", program, FormatDuration(limit)));
  };
  auto start_failed = [&](const Error& e) { res.error = e.Wrap(program + ": "); };

  struct Release {
    Ctx& c;
    ~Release() { c.Cancel(); }
  } release{run};

  if (run.Done()) {
    timed_out();
    return res;
  }
  auto path = LookPath(program);
  if (!path) {
    start_failed(path.error());
    return res;
  }

  Fd out_r, out_w, err_r, err_w;
  auto child = std::make_shared<Child>();
  if (!MakePipe(&out_r, &out_w) || !MakePipe(&err_r, &err_w) ||
      !MakePipe(&child->wake_r, &child->wake_w)) {
    start_failed(ErrnoError("pipe: ", errno));
    return res;
  }
  for (int fd : {out_r.get(), err_r.get(), child->wake_r.get(), child->wake_w.get()}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
  // Only the three descriptors above reach the child.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  out_w.reset();
  err_w.reset();
  if (rc != 0) {
    start_failed(ErrnoError("", rc));
    return res;
  }
  child->pid = pid;

  std::jthread reaper([child] { child->Reap(); });
  // Registered after the reaper exists: a context that has already ended kills at once.
  Ctx::Callback on_end = run.OnCancel([child] { child->Kill(); });

  // Read both streams until they close. Once the program has ended (or been killed) they get
  // at most kWaitDelay more: a process it started may hold them open.
  bool delay_expired = false;
  bool killed_for_read = false;
  std::optional<Error> read_error;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    bool reaped;
    std::optional<Ctx::Clock::time_point> ended;
    {
      std::lock_guard lock(child->mu);
      reaped = child->reaped;
      if (reaped || child->killed) ended = child->ended;
    }
    if (!out_r && !err_r) {
      if (reaped) break;
    }
    // The deadline is also watched here, not only through the context's callback, so that the
    // kill never waits on a timer thread that may be late.
    if (!ended && run.Done()) continue;  // the callback has killed the program
    std::optional<Ctx::Clock::time_point> wake_at;
    if (ended && (out_r || err_r)) {
      wake_at = *ended + kWaitDelay;
      if (*wake_at <= Ctx::Clock::now()) {
        out_r.reset();
        err_r.reset();
        delay_expired = true;
        continue;
      }
    } else if (!ended) {
      wake_at = run.Deadline();
    }
    int timeout_ms = -1;
    if (wake_at) {
      auto left = std::max(Duration(0), *wake_at - Ctx::Clock::now());
      timeout_ms = static_cast<int>(
          std::min<int64_t>(std::chrono::ceil<milliseconds>(left).count(), 60 * 60 * 1000));
    }
    pollfd fds[3] = {
        {child->wake_r.get(), POLLIN, 0},
        {out_r.get(), POLLIN, 0},  // a negative fd is ignored by poll
        {err_r.get(), POLLIN, 0},
    };
    int n = ::poll(fds, 3, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nothing more can be collected: end the program rather than leave it unread.
      read_error = ErrnoError("poll: ", errno);
      killed_for_read = true;
      child->Kill();
      out_r.reset();
      err_r.reset();
      continue;
    }
    if (fds[0].revents) {
      char drain[16];
      while (::read(child->wake_r.get(), drain, sizeof(drain)) > 0) {
      }
    }
    Fd* streams[2] = {&out_r, &err_r};
    std::string* sinks[2] = {&res.out, &res.err};
    for (int i = 0; i < 2; ++i) {
      if (!*streams[i] || fds[i + 1].revents == 0) continue;
      for (;;) {
        ssize_t got = ::read(streams[i]->get(), buf.data(), buf.size());
        if (got > 0) {
          sinks[i]->append(buf.data(), static_cast<size_t>(got));
          continue;
        }
        if (got == 0) {
          streams[i]->reset();
        } else if (errno == EINTR) {
          continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
          if (!read_error) read_error = ErrnoError("read: ", errno);
          streams[i]->reset();
        }
        break;
      }
    }
  }
  reaper.join();

  int status;
  {
    std::lock_guard lock(child->mu);
    status = child->status;
  }
  bool exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (exited_zero && !read_error && !delay_expired) return res;
  if (run.Done()) {
    timed_out();
    return res;
  }
  if (!exited_zero && !killed_for_read) {
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    res.code = code;
    std::string line = FirstLine(res.err);
    std::string text = line.empty() ? fmt::format("{}: exit {}", program, code)
                                    : fmt::format("{}: exit {}: {}", program, code, line);
    res.error = Error(ErrorCode::kExit, std::move(text), code);
    return res;
  }
  if (read_error) {
    res.error = read_error->Wrap(program + ": ");
  } else {
    res.error =
        Error(ErrorCode::kOther, program + ": output still open " + FormatDuration(kWaitDelay) +
                                     " after the program ended");
  }
  return res;
}

}  // namespace corvane::sysexec
