#include "cmd/corvane/install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <istream>
#include <ostream>
#include <thread>

#include "cmd/corvane/cli.h"
#include "internal/base/base.h"
#include "internal/base/path.h"
#include "internal/collect/root.h"
#include "internal/ipc/client.h"
#include "internal/rules/rules.h"
#include "internal/signer/signer.h"
#include "packaging/darwin/darwin.h"

namespace corvane::cli {

namespace {

// Where a path of the installation lies on this machine.
std::string Host(const std::string& fsroot, const std::string& path) {
  return fsroot.empty() ? path : JoinPath(fsroot, path);
}

uid_t Euid(const std::function<uid_t()>& euid) { return euid ? euid() : ::geteuid(); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder's mode without following a link planted in its place; best effort.
void ChmodFolder(const std::string& path, mode_t mode) {
  if (auto fd = OpenFolderAt(AT_FDCWD, path)) (void)::fchmod(fd->get(), mode);
}

struct Planned {
  std::string path;  // as shown: the root joined with the file's path
  std::string contents;
  mode_t mode;
  bool keep;  // an existing file is left alone
};

}  // namespace

Status InstallWith(const InstallOptions& o, std::ostream& out, const CallFunc& call) {
  const std::string root = CleanPath(o.root);
  const bool real = root == "/";
  if (real && Euid(o.euid) != 0) {
    return Fail(
        "install writes to /Library and /etc: run it with sudo (or --root DIR to stage files)");
  }
  const Planned files[] = {
      {JoinPath(root, kDaemonPlistPath), packaging::DaemonPlist(o.daemon_bin, kConfigPath), 0644,
       false},
      {JoinPath(root, kAppPlistPath), packaging::AppPlist(o.app_bin), 0644, false},
      {JoinPath(root, kConfigPath), packaging::ExampleConfig(o.device_name), 0600, true},
  };
  for (const auto& f : files) {
    const std::string host = Host(o.fsroot, f.path);
    TRY(MakeFolders(DirName(host), 0755));
    if (f.keep && Exists(host)) {
      out << fmt::format("conservé : {}\n", f.path);
      continue;
    }
    // Written beside and renamed into place: the file appears whole, with its mode, and a
    // link planted under its name is replaced, never followed.
    TRY(WriteFileAtomic(host, f.contents, f.mode));
    out << fmt::format("écrit : {}\n", f.path);
  }
  ChmodFolder(Host(o.fsroot, DirName(JoinPath(root, kConfigPath))), 0700);

  if (!o.daemon_src.empty()) {
    const std::string dest = JoinPath(root, o.daemon_bin);
    std::function<Status(const std::string&)> verify;
    if (real && o.verify_src) {
      verify = [&](const std::string& host_tmp) {
        // The checker takes the path as the Mac sees it.
        std::string mac = host_tmp;
        if (!o.fsroot.empty()) mac = "/" + mac.substr(CleanPath(o.fsroot).size() + 1);
        return o.verify_src(mac);
      };
    }
    TRY(InstallBinary(o.daemon_src, Host(o.fsroot, dest), verify, Euid(o.euid) == 0));
    out << fmt::format("copié : {}\n", dest);
  }
  for (std::string_view dir : {kLogDir, kDataDir}) {
    const std::string host = Host(o.fsroot, JoinPath(root, dir));
    TRY(MakeFolders(host, 0700));
  }

  if (!real || !o.launchctl) {
    out << "Fichiers prêts. Chargement du service non effectué.\n";
    return Ok();
  }
  struct stat st {};
  if (::stat(Host(o.fsroot, o.daemon_bin).c_str(), &st) != 0) {
    return Failf("%s not found: install the binary first", o.daemon_bin);
  }
  TRY(Reload(JoinPath(root, kDaemonPlistPath), o));
  if (!o.wait_for_sock(o.socket, std::chrono::seconds(30))) {
    return Failf("daemon did not open %s within 30s: see /var/log/corvane/corvaned.log", o.socket);
  }
  if (o.no_baseline) {
    out << "Service démarré.\n";
    return Ok();
  }
  Json aj;
  TRY(call("baseline", nullptr, &aj));
  TRY_ASSIGN(auto decoded, DecodeAlerts(aj));
  const std::vector<inventory::Alert> alerts = decoded.value_or(std::vector<inventory::Alert>{});
  out << fmt::format("Photo de référence prise, {} constat(s).\n", alerts.size());
  PrintAlerts(out, alerts);
  out << "\n"
      << fmt::format(
             "Accordez « Accès complet au disque » à {} dans Réglages > Confidentialité et "
             "sécurité (bouton +, puis Cmd+Maj+G pour taper le chemin).\n",
             o.daemon_bin);
  (void)o.run_command("/usr/bin/open",
                      {"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"});
  return Ok();
}

Status InstallBinary(const std::string& source, const std::string& destination,
                     const std::function<Status(const std::string& temporary)>& verify,
                     bool as_root) {
  int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0)
    return Failf(ErrorCode::kNotExist, "%s not found: install Corvane.app first", source);
  struct SrcClose {
    int fd;
    ~SrcClose() { ::close(fd); }
  } src_close{src};
  struct stat sst {};
  if (::fstat(src, &sst) != 0 || !S_ISREG(sst.st_mode)) {
    return Failf(ErrorCode::kNotExist, "%s not found: install Corvane.app first", source);
  }
  const std::string dir = DirName(destination);
  TRY(MakeFolders(dir, 0755));
  std::string tmp = JoinPath(dir, ".corvaned-XXXXXX");
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(ErrnoError("create temporary in " + dir + ": ", errno));
  // From here on the temporary file goes away, unless it was renamed into place.
  bool renamed = false;
  struct Cleanup {
    const std::string& path;
    const bool& renamed;
    ~Cleanup() {
      if (!renamed) ::unlink(path.c_str());
    }
  } cleanup{tmp, renamed};
  {
    char buf[1 << 16];
    while (true) {
      ssize_t n = ::read(src, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Error e = ErrnoError("read " + source + ": ", errno);
        ::close(fd);
        return std::unexpected(e);
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          Error e = ErrnoError("write " + tmp + ": ", errno);
          ::close(fd);
          return std::unexpected(e);
        }
        off += w;
      }
    }
    if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0) {
      Error e = ErrnoError("write " + tmp + ": ", errno);
      ::close(fd);
      return std::unexpected(e);
    }
    if (as_root) {
      int r;
      do {
        r = ::fchown(fd, 0, 0);
      } while (r != 0 && errno == EINTR);
      if (r != 0) {
        Error e = ErrnoError("chown " + tmp + ": ", errno);
        ::close(fd);
        return std::unexpected(e);
      }
    }
    if (::close(fd) != 0) return std::unexpected(ErrnoError("close " + tmp + ": ", errno));
  }
  // The copy that is about to be installed is the one checked: the source may change meanwhile.
  if (verify) TRY(verify(tmp));
  if (::rename(tmp.c_str(), destination.c_str()) != 0) {
    return std::unexpected(ErrnoError("rename " + tmp + " " + destination + ": ", errno));
  }
  renamed = true;
  return Ok();
}

Status VerifyOwnSignature(const std::string& path, const std::string& shown,
                          std::shared_ptr<sysexec::Runner> runner, const std::string& fsroot) {
  Ctx ctx = Ctx::Background().WithTimeout(std::chrono::seconds(60));
  auto checker = signer::NewWithRunner(std::move(runner), collect::Root(fsroot));
  inventory::Signer s = checker->Check(ctx, path);
  ctx.Cancel();
  if (s.status == inventory::kSigned && s.team_id == rules::kMakerTeamID) return Ok();
  return Failf(
      "%s: signature %s (équipe %s), attendu : signé par l'équipe %s. Réinstallez Corvane.app "
      "depuis le DMG officiel",
      shown, s.status, Quote(s.team_id), std::string(rules::kMakerTeamID));
}

Status Reload(const std::string& plist, const InstallOptions& o) {
  const std::string label(kDaemonLabel);
  if (o.loaded(label)) {
    (void)o.run_command(std::string(kLaunchctl), {"bootout", "system/" + label});
    for (int i = 0; i < 40; ++i) {
      if (!o.loaded(label)) break;
      std::this_thread::sleep_for(o.pause);
    }
  }
  Status last = Ok();
  for (int attempt = 0; attempt < 6; ++attempt) {
    last = o.run_command(std::string(kLaunchctl), {"bootstrap", "system", plist});
    if (last) return Ok();
    // launchd may report an error for a job it did load.
    if (o.loaded(label)) return Ok();
    std::this_thread::sleep_for(4 * o.pause);
  }
  return std::unexpected(last.error().Wrap("launchctl bootstrap: "));
}

bool ServiceLoaded(sysexec::Runner& runner, const std::string& label) {
  return runner
      .Run(Ctx::Background(), std::chrono::seconds(10), std::string(kLaunchctl),
           {"print", "system/" + label})
      .ok();
}

Status RunCommand(sysexec::Runner& runner, std::ostream& out, std::ostream& err,
                  const std::string& program, const std::vector<std::string>& args) {
  sysexec::Output r = runner.Run(Ctx::Background(), std::chrono::minutes(2), program, args);
  out << r.out;
  err << r.err;
  if (r.error) return std::unexpected(*r.error);
  return Ok();
}

bool WaitForSocket(const std::string& path, Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto c = ipc::Client::Dial(path)) {
      (void)(*c)->Close();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

Status Uninstall(const UninstallOptions& o, std::istream& in, std::ostream& out, std::ostream& err,
                 const CallFunc& call) {
  const std::string root = CleanPath(o.root);
  const bool real = root == "/";
  if (real && Euid(o.euid) != 0) return Fail("uninstall needs sudo");
  if (!o.yes) {
    out << "Désinstaller Corvane Desktop ? Le hub sera prévenu. Tapez « oui » : ";
    out.flush();
    std::string answer;
    std::getline(in, answer);
    if (std::string(TrimSpace(ToLower(answer))) != "oui") return Fail("annulé");
  }
  // A staged tree is not the running service: its daemon and its hub hear nothing of it.
  if (real) {
    if (auto r = call("uninstall", nullptr, nullptr); !r) {
      err << "daemon not notified: " << r.error().text << "\n";
    }
  }
  if (real && o.launchctl) {
    (void)o.run_command(std::string(kLaunchctl),
                        {"bootout", "system/" + std::string(kDaemonLabel)});
  }
  for (std::string_view p : {kDaemonBin, kDaemonPlistPath, kAppPlistPath}) {
    const std::string path = JoinPath(root, p);
    if (::unlink(Host(o.fsroot, path).c_str()) == 0) out << fmt::format("supprimé : {}\n", path);
  }
  out << fmt::format(
      "Données et configuration conservées ({}, {}) : à supprimer à la main si voulu.\n", kDataDir,
      kConfigPath);
  return Ok();
}

}  // namespace corvane::cli
