#include "Corvane/core/installer.h"

#include <QRegularExpression>
#include <QString>
#include <filesystem>

#include "Corvane/core/l10n.h"
#include "Corvane/core/transport.h"
#include "internal/base/strings.h"

namespace corvane::app {

namespace fs = std::filesystem;

bool isServiceInstalled(const std::string& root) {
  std::error_code ec;
  fs::path r(root);
  return fs::exists(r / fs::path(kInstalledDaemonPath).relative_path(), ec) &&
         fs::exists(r / fs::path(kDaemonPlistPath).relative_path(), ec);
}

bool isInApplicationsFolder(const std::string& bundlePath, std::string_view installedPath) {
  std::error_code ec;
  // The bundle itself may be a link whose target the standard call cannot resolve when it
  // lies beyond what exists; follow it by hand first (a bounded number of hops).
  fs::path p(bundlePath);
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return false;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) return false;
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text == installedPath;
}

int compareVersions(std::string_view a, std::string_view b) {
  auto numbers = [](std::string_view v) {
    std::vector<long long> out;
    size_t at = 0;
    while (at <= v.size()) {
      size_t dot = v.find('.', at);
      std::string_view piece = v.substr(at, dot == std::string_view::npos ? v.npos : dot - at);
      if (!piece.empty()) {
        size_t n = 0;
        while (n < piece.size() && piece[n] >= '0' && piece[n] <= '9') ++n;
        long long value = 0;
        bool overflow = false;
        for (size_t i = 0; i < n; ++i) {
          if (value > (LLONG_MAX - (piece[i] - '0')) / 10) {
            overflow = true;
            break;
          }
          value = value * 10 + (piece[i] - '0');
        }
        out.push_back(overflow ? 0 : value);
      }
      if (dot == std::string_view::npos) break;
      at = dot + 1;
    }
    return out;
  };
  auto x = numbers(a), y = numbers(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    long long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string privilegedScript(std::string_view command, std::string_view prompt) {
  return "do shell script " + AppleScriptString(command) + " with prompt " +
         AppleScriptString(prompt) + " with administrator privileges";
}

std::string installErrorDescription(std::string_view output) {
  QString text = QString::fromUtf8(output.data(), static_cast<qsizetype>(output.size()));
  if (text.contains("(-128)")) return L("Opération annulée.");
  static const QRegularExpression head(R"(^\d+:\d+: execution error: )");
  static const QRegularExpression tail(R"( \(\d+\)\s*$)");
  text.remove(head);
  text.remove(tail);
  std::string last;
  for (const QString& piece : text.split('\n', Qt::SkipEmptyParts)) {
    QString t = piece;
    while (!t.isEmpty() && (t.front() == ' ' || t.front() == '\t')) t.remove(0, 1);
    while (!t.isEmpty() && (t.back() == ' ' || t.back() == '\t')) t.chop(1);
    if (!t.isEmpty()) last = t.toStdString();
  }
  return last.empty() ? L("L'opération a échoué.") : last;
}

std::string wrongCopyMessage() {
  return L(
      "Cette copie de Corvane n'est pas celle du dossier Applications. Ouvrez Corvane "
      "depuis Applications.");
}

namespace {
std::string toolPath() { return std::string(kApplicationsCopyPath) + "/" + kToolInBundle; }
}  // namespace

// The tool's path is the installed copy's own, never the running one's: the commands run
// only from that copy, and nothing from the daemon, the settings or the environment enters.
std::string installCommand() { return shellQuote(toolPath()) + " install --no-baseline"; }
std::string uninstallCommand() { return shellQuote(toolPath()) + " uninstall --yes"; }
std::string restartCommand() {
  return std::string("/bin/launchctl kickstart -k system/") + kDaemonLabel +
         " 2>/dev/null || /bin/launchctl bootstrap system " + kDaemonPlistPath;
}

void ServiceInstaller::runChecked(const std::string& command, const std::string& prompt,
                                  std::function<void(Status)> done) {
  if (!inApplicationsFolder()) {
    postToMain([done = std::move(done)] { done(Fail(wrongCopyMessage())); });
    return;
  }
  runner_.run(command, prompt, [done = std::move(done)](Status s) {
    if (!s && s.error().is(ErrorCode::kExit)) {
      done(Fail(installErrorDescription(s.error().text)));
      return;
    }
    done(s);
  });
}

void ServiceInstaller::install(std::function<void(Status)> done) {
  runChecked(installCommand(), L("Corvane veut installer son service de surveillance."),
             std::move(done));
}

void ServiceInstaller::restart(std::function<void(Status)> done) {
  runChecked(restartCommand(), L("Corvane veut redémarrer son service de surveillance."),
             std::move(done));
}

void ServiceInstaller::uninstall(std::function<void(Status)> done) {
  runChecked(uninstallCommand(), L("Corvane veut désinstaller son service de surveillance."),
             std::move(done));
}

}  // namespace corvane::app
