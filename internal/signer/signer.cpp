#include "internal/signer/signer.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <set>

#include "internal/base/strings.h"

namespace corvane::signer {

namespace {

using namespace std::chrono_literals;

const std::set<std::string, std::less<>>& AppleAuthorities() {
  static const std::set<std::string, std::less<>> kSet = {
      "Software Signing",
      "macOS Software Signing",
      "Apple Mac OS Application Signing",
      "Apple iPhone OS Application Signing",
  };
  return kSet;
}

constexpr std::array<std::string_view, 6> kPrefixes = {
    "Developer ID Application: ",
    "Developer ID Installer: ",
    "Apple Development: ",
    "Apple Distribution: ",
    "Mac Developer: ",
    "3rd Party Mac Developer Application: ",
};

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

inventory::Signer Unknown() {
  inventory::Signer s;
  s.status = inventory::kUnknown;
  return s;
}

}  // namespace

CodesignInfo ParseCodesign(std::string_view text) {
  CodesignInfo info;
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (StartsWith(line, "Authority=")) {
      info.authorities.emplace_back(line.substr(10));
    } else if (StartsWith(line, "TeamIdentifier=")) {
      std::string_view rest = line.substr(15);
      if (rest != "not set") info.team_id = std::string(rest);
    } else if (StartsWith(line, "Identifier=")) {
      info.identifier = std::string(line.substr(11));
    } else if (line == "Signature=adhoc" || Contains(line, "(adhoc")) {
      info.adhoc = true;
    } else if (StartsWith(line, "Notarization Ticket=stapled")) {
      info.stapled = true;
    } else if (Contains(line, "code object is not signed at all")) {
      info.not_signed = true;
    } else if (info.error.empty() && info.identifier.empty() && info.authorities.empty() &&
               StartsWith(line, "/") && Contains(line, ": ")) {
      info.error = std::string(line.substr(line.rfind(": ") + 2));
    }
  }
  return info;
}

inventory::Signer FromCodesign(const CodesignInfo& info) {
  inventory::Signer s;
  if (info.not_signed) {
    s.status = inventory::kUnsigned;
    return s;
  }
  if (info.adhoc) {
    s.status = inventory::kUnsigned;
    s.name = "adhoc";
    return s;
  }
  if (info.authorities.empty()) return Unknown();
  s.status = inventory::kSigned;
  s.team_id = info.team_id;
  s.notarized = info.stapled;
  const std::string& first = info.authorities.front();
  if (info.authorities.back() == "Apple Root CA" && info.team_id.empty() &&
      AppleAuthorities().contains(first)) {
    s.apple = true;
    s.name = "Apple";
    s.notarized = true;
  } else if (first == "Apple Mac OS Application Signing") {
    s.name = "Mac App Store";
    s.notarized = true;
  } else {
    s.name = DeveloperName(first);
  }
  return s;
}

SpctlInfo ParseSpctl(std::string_view text) {
  SpctlInfo info;
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (EndsWith(line, ": accepted")) {
      info.accepted = true;
    } else if (StartsWith(line, "source=")) {
      info.source = std::string(line.substr(7));
      if (StartsWith(info.source, "Notarized")) info.notarized = true;
    } else if (Contains(line, "invalid signature") ||
               Contains(line, "sealed resource is missing or invalid") ||
               Contains(line,
                        "code has no resources but signature indicates they must be present") ||
               Contains(line, "CSSMERR_TP_CERT_REVOKED")) {
      info.invalid = true;
    }
  }
  return info;
}

std::string DeveloperName(std::string_view name) {
  for (auto p : kPrefixes) {
    if (StartsWith(name, p)) name.remove_prefix(p.size());
  }
  size_t i = name.rfind(" (");
  if (i != std::string_view::npos && i > 0 && EndsWith(name, ")")) name = name.substr(0, i);
  return std::string(name);
}

bool IsDeveloperID(std::string_view first_authority) {
  return StartsWith(first_authority, "Developer ID ");
}

Darwin::Darwin(std::shared_ptr<sysexec::Runner> run, collect::Root root)
    : run_(std::move(run)), root_(std::move(root)) {}

std::shared_ptr<Darwin> NewWithRunner(std::shared_ptr<sysexec::Runner> run, collect::Root root) {
  return std::make_shared<Darwin>(std::move(run), std::move(root));
}

std::shared_ptr<Darwin> New() { return NewWithRunner(std::make_shared<sysexec::Exec>()); }

size_t Darwin::CacheSize() const {
  std::lock_guard lock(mu_);
  return cache_.size();
}

bool Darwin::Acquire(const Ctx& ctx) {
  if (ctx.Done()) return false;
  {
    std::lock_guard lock(slot_mu_);
    if (free_slots_ > 0) {
      free_slots_--;
      return true;
    }
  }
  // Wake the wait when the scan ends. Registered before the lock is taken: on an ended context
  // the callback runs at once, on this thread.
  auto reg = ctx.OnCancel([this] {
    std::lock_guard l(slot_mu_);
    slot_cv_.notify_all();
  });
  std::unique_lock lock(slot_mu_);
  slot_cv_.wait(lock, [&] { return free_slots_ > 0 || ctx.Done(); });
  if (free_slots_ > 0 && !ctx.Done()) {
    free_slots_--;
    return true;
  }
  return false;
}

void Darwin::Release() {
  {
    std::lock_guard lock(slot_mu_);
    free_slots_++;
  }
  slot_cv_.notify_one();
}

inventory::Signer Darwin::Check(const Ctx& ctx, const std::string& path) {
  if (path.empty() || path.front() != '/') return Unknown();
  struct stat st;
  if (root_.Stat(path, true, st) != 0) return Unknown();
  return CheckStat(ctx, path, st);
}

inventory::Signer Darwin::CheckStat(const Ctx& ctx, const std::string& path,
                                    const struct stat& st) {
  if (path.empty() || path.front() != '/') return Unknown();
  const KeyView key{FileStamp::Of(st), path};
  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
  }
  if (!Acquire(ctx)) return Unknown();
  std::pair<inventory::Signer, bool> r;
  try {
    r = check(ctx, path);
  } catch (...) {
    Release();
    throw;
  }
  Release();
  if (r.second) {
    std::lock_guard lock(mu_);
    if (cache_.size() > kMaxCache) cache_.clear();
    cache_.insert_or_assign(CacheKey(key.first, key.second), r.first);
  }
  return r.first;
}

std::pair<inventory::Signer, bool> Darwin::check(const Ctx& ctx, const std::string& path) {
  auto display = run_->Run(ctx, 10s, "/usr/bin/codesign", {"-dv", "--verbose=4", path});
  if (display.error && ctx.Done()) return {Unknown(), false};
  CodesignInfo info = ParseCodesign(display.err + display.out);
  inventory::Signer rec = FromCodesign(info);
  bool cacheable = true;

  if (rec.status == inventory::kSigned && !rec.apple) {
    auto verify = run_->Run(ctx, 20s, "/usr/bin/codesign", {"--verify", "--strict", path});
    if (verify.error) {
      if (ctx.Done()) return {Unknown(), false};
      if (verify.code != 0) {
        rec.status = inventory::kInvalid;
        return {rec, true};
      }
      // The verification never answered (time-out, could not start): report what the display
      // said, but check again next time rather than keep "signed" for good.
      cacheable = false;
    }
  }

  if (rec.status == inventory::kSigned && !rec.apple && !rec.notarized &&
      IsDeveloperID(info.authorities.front())) {
    auto assess =
        run_->Run(ctx, 15s, "/usr/sbin/spctl",
                  {"-a", "-vv", "-t", "open", "--context", "context:primary-signature", path});
    if (assess.error && ctx.Done()) return {rec, false};
    SpctlInfo sp = ParseSpctl(assess.err + assess.out);
    if (sp.invalid) rec.status = inventory::kInvalid;
    rec.notarized = sp.notarized;
    // An assessment that never answered says nothing about notarization: not kept either.
    if (assess.error && assess.code == 0) cacheable = false;
    return {rec, cacheable};
  }

  if (rec.status == inventory::kUnknown && info.error.empty()) cacheable = false;
  return {rec, cacheable};
}

}  // namespace corvane::signer
