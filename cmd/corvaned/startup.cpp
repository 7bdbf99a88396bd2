#include "cmd/corvaned/startup.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "internal/base/flags.h"
#include "internal/base/path.h"
#include "internal/base/strings.h"

namespace corvane::daemon {

namespace {

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t == nullptr || *t == '\0') return "/tmp";
  return t;
}

}  // namespace

Result<Flags> ParseFlags(const std::vector<std::string>& args, std::string* err_out) {
  Flags f;
  FlagSet fs("corvaned");
  fs.Bool("dev", &f.dev, false,
          "development mode: no root, temp socket and data, same-uid callers");
  fs.String("socket", &f.socket, "", "unix socket path");
  fs.String("data", &f.data, "", "data directory (database, keys, quarantine)");
  fs.String("config", &f.config_path, "", "configuration file");
  fs.Bool("allow-actions", &f.allow_actions, false,
          "in --dev, allow stop/restore to touch the system");
  fs.Bool("version", &f.version, false, "print version");
  if (auto st = fs.Parse(args); !st) {
    if (err_out != nullptr) {
      if (!FlagSet::IsHelp(st.error())) *err_out += st.error().text + "\n";
      *err_out += "Usage of corvaned:\n" + fs.Defaults();
    }
    return std::unexpected(st.error());
  }
  // An option given with an empty value counts as not given.
  if (f.dev) {
    if (f.socket.empty()) f.socket = JoinPath(TempDir(), "corvaned.sock");
    if (f.data.empty()) f.data = JoinPath(TempDir(), "corvane");
    if (f.config_path.empty()) f.config_path = JoinPath(f.data, "config.yaml");
  } else {
    if (f.socket.empty()) f.socket = "/var/run/corvane/corvaned.sock";
    if (f.data.empty()) f.data = "/Library/Application Support/Corvane";
    if (f.config_path.empty()) f.config_path = "/etc/corvane/config.yaml";
  }
  return f;
}

Status CheckRootOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return std::unexpected(ErrnoError("stat " + path + ": ", errno));
  }
  if (st.st_mode & 0022) {
    return Failf("%s is writable by group or others: refusing to start", path);
  }
  if (st.st_uid != 0) return Failf("%s must be owned by root", path);
  return Ok();
}

Result<std::vector<std::string>> LoadSecretsFile(const std::string& path, bool strict) {
  std::vector<std::string> names;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return names;
    return std::unexpected(ErrnoError("stat " + path + ": ", errno));
  }
  if (strict && ((st.st_mode & 0077) != 0 || st.st_uid != 0)) {
    return Failf("%s must be owned by root with mode 0600", path);
  }
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return std::unexpected(ErrnoError("open " + path + ": ", errno));
  constexpr size_t kMaxLine = 65535;
  std::string line;
  auto handle = [&](std::string l) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    std::string_view t = TrimSpace(l);
    if (t.empty() || t[0] == '#') return;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return;
    std::string name(TrimSpace(t.substr(0, eq)));
    std::string_view value = TrimSpace(t.substr(eq + 1));
    while (!value.empty() && (value.front() == '"' || value.front() == '\''))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (name.empty() || name.find('=') != std::string::npos) return;
    names.push_back(name);
    if (std::getenv(name.c_str()) != nullptr) return;
    ::setenv(name.c_str(), std::string(value).c_str(), 0);
  };
  int c;
  bool too_long = false;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      handle(std::move(line));
      line.clear();
      continue;
    }
    line.push_back(static_cast<char>(c));
    // One carriage return before the line feed does not count towards the limit.
    if (line.size() > kMaxLine + 1 || (line.size() == kMaxLine + 1 && line.back() != '\r')) {
      too_long = true;
      break;
    }
  }
  bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (too_long) return Failf("%s: line too long", path);
  if (read_error) return Failf("read %s: input/output error", path);
  if (!line.empty()) handle(std::move(line));
  return names;
}

}  // namespace corvane::daemon
