#include "internal/notify/native.h"

#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/strings.h"

namespace corvane::notify {

std::string FirstLines(std::string_view text, size_t n) {
  std::vector<std::string> parts = Split(text, "\n");
  if (parts.size() > n) parts.resize(n);
  return Join(parts, "\n");
}

std::pair<std::string, std::vector<std::string>> Native::OsascriptCommand(
    const std::string& script) const {
  uid_t me = euid ? euid() : geteuid();
  if (me == 0 && console_owner) {
    std::optional<uid_t> owner = console_owner();
    if (owner && *owner != 0) {
      return {"/bin/launchctl",
              {"asuser", std::to_string(*owner), "/usr/bin/osascript", "-e", script}};
    }
  }
  return {"/usr/bin/osascript", {"-e", script}};
}

Status Native::Fallback(const Ctx& ctx, const std::string& title, const std::string& body) const {
  if (goos != "darwin") return Ok();
  std::string script = "display notification " + AppleScriptString(body) + " with title " +
                       AppleScriptString(title) + " sound name \"Basso\"";
  auto [program, args] = OsascriptCommand(script);
  if (!run) return Fail("native: no command runner");
  return run(ctx, program, args);
}

Status Native::Send(const Ctx& ctx, const Alert& alert) {
  if (has_subscribers && has_subscribers()) return Ok();
  return Fallback(ctx, Headline(alert), FirstLines(alert.summary, 3));
}

Status Native::Test(const Ctx& ctx) {
  Alert test = TestAlert(Time::Now(), device);
  return Fallback(ctx, Headline(test), test.summary);
}

std::shared_ptr<Native> NewNative(std::function<bool()> has_subscribers, std::string device,
                                  std::shared_ptr<sysexec::Runner> runner) {
  auto n = std::make_shared<Native>();
  n->has_subscribers = std::move(has_subscribers);
  n->device = std::move(device);
#if defined(__APPLE__)
  n->goos = "darwin";
#else
  n->goos = "linux";
#endif
  n->euid = [] { return geteuid(); };
  n->console_owner = []() -> std::optional<uid_t> {
    struct stat st {};
    if (stat("/dev/console", &st) != 0) return std::nullopt;
    return st.st_uid;
  };
  n->run = [runner = std::move(runner)](const Ctx& ctx, const std::string& program,
                                        const std::vector<std::string>& args) -> Status {
    if (!runner) return Fail("native: no command runner");
    sysexec::Output out = runner->Run(ctx, sysexec::kDefaultLimit, program, args);
    if (out.error) return Fail(*out.error);
    return Ok();
  };
  return n;
}

}  // namespace corvane::notify
