// The launch property lists and the target resolution that launch items and helpers share.
#include <algorithm>
#include <mutex>

#include "internal/base/strings.h"
#include "internal/collect/darwin/persistence.h"
#include "internal/collect/darwin/plist.h"

namespace corvane::collect::darwin {

namespace {

using namespace std::chrono_literals;

// launchd's truth: what reads as true, and false for anything else or absent.
bool Truth(const PlistValue* v) { return boolValue(v).value_or(false); }

}  // namespace

bool IsInterpreter(std::string_view program) {
  static const std::set<std::string, std::less<>> kInterpreters = {
      "/bin/sh",
      "/bin/bash",
      "/bin/zsh",
      "/bin/ksh",
      "/bin/csh",
      "/bin/tcsh",
      "/bin/dash",
      "/usr/bin/python",
      "/usr/bin/python3",
      "/usr/bin/perl",
      "/usr/bin/ruby",
      "/usr/bin/osascript",
      "/usr/bin/env",
      "/usr/bin/open",
      "/usr/local/bin/node",
      "/opt/homebrew/bin/node",
      "/usr/local/bin/python3",
      "/opt/homebrew/bin/python3",
  };
  return kInterpreters.contains(program);
}

const std::string& LaunchPlist::Executable() const {
  if (!program.empty()) return program;
  if (!program_arguments.empty()) return program_arguments.front();
  return bundle_program;
}

Result<LaunchPlist> ParseLaunchPlist(std::string_view bytes) {
  TRY_ASSIGN(PlistValue v, DecodePlist(bytes));
  if (!v.IsDict()) return Fail(ErrorCode::kInvalid, "plist: not a dictionary");
  LaunchPlist p;
  p.label = v.Str("Label");
  p.program = v.Str("Program");
  p.bundle_program = v.Str("BundleProgram");
  p.user_name = v.Str("UserName");
  p.group_name = v.Str("GroupName");
  if (const PlistValue* a = v.Get("ProgramArguments"); a && a->type == PlistValue::Type::kArray) {
    for (const auto& e : a->array) {
      if (e.IsString()) p.program_arguments.push_back(e.s);
    }
  }
  p.run_at_load = Truth(v.Get("RunAtLoad"));
  p.disabled = Truth(v.Get("Disabled"));
  const PlistValue* ka = v.Get("KeepAlive");
  if (ka == nullptr) {
    p.keep_alive = "false";
  } else if (ka->IsDict()) {
    std::vector<std::string> keys;
    for (const auto& [k, _] : ka->dict) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    p.keep_alive = "conditional:" + Join(keys, ",");
  } else {
    p.keep_alive = BoolStr(Truth(ka));
  }
  p.scheduled = v.Get("StartInterval") != nullptr || v.Get("StartCalendarInterval") != nullptr;
  p.watch_paths = v.Get("WatchPaths") != nullptr || v.Get("QueueDirectories") != nullptr;
  p.sockets = v.Get("Sockets") != nullptr;
  p.mach_services = v.Get("MachServices") != nullptr;
  if (const PlistValue* l = v.Get("LimitLoadToSessionType"); l != nullptr) {
    if (l->type == PlistValue::Type::kArray) {
      std::vector<std::string> parts;
      for (const auto& e : l->array) {
        if (e.IsString()) parts.push_back(e.s);
      }
      p.limit_load_to = Join(parts, ",");
    } else if (l->IsString()) {
      p.limit_load_to = l->s;
    }
  }
  return p;
}

std::string ScriptTarget(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 1; i < args.size(); i++) {
    for (const auto& field : Fields(args[i])) {
      std::string_view f = field;
      while (!f.empty() && (f.front() == '"' || f.front() == '\'')) f.remove_prefix(1);
      while (!f.empty() && (f.back() == '"' || f.back() == '\'')) f.remove_suffix(1);
      words.emplace_back(f);
    }
  }
  // The program a script ends by becoming is the one that runs for the job's life.
  for (size_t i = 0; i < words.size(); i++) {
    if (words[i] != "exec") continue;
    for (size_t j = i + 1; j < words.size() && words[j] != "&&" && words[j] != ";"; j++) {
      if (words[j].starts_with("/")) return words[j];
    }
  }
  for (size_t i = 0; i < words.size(); i++) {
    // A system helper that waits for a path before the real program starts, and its path.
    if (words[i] == "/bin/wait4path") {
      i++;
      continue;
    }
    if (words[i].starts_with("/")) return words[i];
  }
  return "";
}

Loaded<std::vector<LaunchEntry>> Launchd::LoadEntries(const Ctx& ctx) {
  Collection problems;
  auto people = accounts_.Humans(ctx);
  problems.Add(people.error);
  struct Folder {
    std::string path, kind, owner;
    int64_t uid;
  };
  std::vector<Folder> folders = {
      {"/Library/LaunchDaemons", "launch_daemon", "root", 0},
      {"/Library/LaunchAgents", "launch_agent", "", -1},
  };
  for (const auto& u : *people.value) {
    folders.push_back({JoinPath(u.home, "Library/LaunchAgents"), "launch_agent", u.name, u.uid});
  }
  std::vector<LaunchEntry> out;
  std::shared_ptr<const std::vector<LaunchEntry>> last;
  {
    std::lock_guard lock(last_mu_);
    last = last_;
  }
  std::unordered_map<std::string_view, const LaunchEntry*> before;
  if (last) {
    before.reserve(last->size());
    for (const auto& was : *last) {
      if (was.read != FileStamp{}) before.emplace(was.path, &was);
    }
  }
  for (const auto& f : folders) {
    auto names = files_.ReadDir(f.path);
    if (!names) {
      problems.Add(Describe(f.path, names.error()));
      continue;
    }
    for (const auto& n : *names) {
      if (std::string_view(n).starts_with(".")) continue;
      LaunchEntry e;
      e.kind = f.kind;
      e.path = f.path + "/" + n;
      e.owner = f.owner;
      e.uid = f.uid;
      auto st = files_.Stat(e.path, false);
      if (st) {
        e.mode = st->st_mode;
        e.file_uid = files_.Owner(*st);
      }
      // A file (not a link) with the stamp of the one parsed before has the same contents.
      if (st && S_ISREG(st->st_mode)) {
        if (auto was = before.find(e.path);
            was != before.end() && was->second->read == FileStamp::Of(*st)) {
          e.plist = was->second->plist;
          e.read = was->second->read;
          out.push_back(std::move(e));
          continue;
        }
      }
      // Per-user folders are the users' own: only a bounded read of a regular file.
      struct stat opened {};
      auto data = files_.ReadFile(e.path, 4 << 20, &opened);
      auto failed = [&e](const Error& why) {
        e.error = Describe(e.path, why, false);
        e.problem = Describe(e.path, why);
      };
      if (!data) {
        failed(data.error());
      } else if (auto p = ParseLaunchPlist(*data)) {
        e.plist = std::move(*p);
        e.read = FileStamp::Of(opened);
      } else {
        failed(p.error());
      }
      out.push_back(std::move(e));
    }
  }
  auto made = Share(std::move(out), problems.error);
  std::lock_guard lock(last_mu_);
  last_ = made.value;
  return made;
}

Loaded<std::vector<LaunchEntry>> Launchd::Entries(const Ctx& ctx) {
  return cache_.Get<std::vector<LaunchEntry>>(ctx, "launch", 3s, [&] { return LoadEntries(ctx); });
}

Loaded<std::set<std::string>> Launchd::AppleLabels(const Ctx& ctx) {
  return cache_.Get<std::set<std::string>>(ctx, "applelabels", 600s, [&] {
    std::set<std::string> labels;
    for (const char* dir : {"/System/Library/LaunchDaemons", "/System/Library/LaunchAgents"}) {
      auto names = files_.ReadDir(dir);
      if (!names) continue;
      for (const auto& n : *names) {
        labels.insert(n.size() > 5 && std::string_view(n).ends_with(".plist")
                          ? n.substr(0, n.size() - 6)
                          : n);
      }
    }
    return Share(std::move(labels));
  });
}

void Targets::Examine(const Ctx& ctx, Item& item) {
  if (item.target.empty() || item.target.front() != '/') return;
  auto st = files_.Stat(item.target, true);
  if (!st) {
    if (st.error().is(ErrorCode::kNotExist)) {
      item.meta["target_missing"] = "true";
    } else {
      item.meta["target_error"] = "not readable";
    }
    return;
  }
  if (S_ISDIR(st->st_mode)) {
    if (auto app = ReadInfoPlist(files_, item.target); app && !app->exec.empty()) {
      item.target = app->exec;
      st = files_.Stat(item.target, true);
    }
  }
  // One stat of the program serves the hash, the signature and their caches.
  if (st) {
    item.sha256 = hashes_.Sha256File(item.target, *st);
    if (signer_) item.signer = signer_->CheckStat(ctx, item.target, *st);
  } else {
    item.sha256 = "";
    Sign(ctx, item, item.target);
  }
  if (files_.UserWritableDir(item.target)) item.meta["writable_dir"] = "true";
}

void Targets::Sign(const Ctx& ctx, Item& item, const std::string& path) {
  if (signer_) item.signer = signer_->Check(ctx, path);
}

}  // namespace corvane::collect::darwin
