// The collector "persistence": launch daemons and agents, privileged helpers, login items, cron
// lines, periodic and legacy start-up files, authorization plug-ins, PAM.
#include "internal/collect/darwin/persistence.h"

#include <re2/re2.h>

#include <mutex>

#include "internal/base/strings.h"

namespace corvane::collect::darwin {

namespace {

using namespace std::chrono_literals;

std::string Octal(unsigned v) {
  char buf[16];
  char* end = buf + sizeof(buf);
  char* at = end;
  do {
    *--at = static_cast<char>('0' + (v & 7));
    v >>= 3;
  } while (v != 0);
  return std::string(at, end);
}

const RE2& SectionHead() {
  static const RE2 kRe("Records for UID (-?\\d+)");
  return kRe;
}
const RE2& RecordHead() {
  static const RE2 kRe("^#\\d+:$");
  return kRe;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FileURLPath(std::string_view url) {
  std::string_view rest = url;
  if (!rest.starts_with("file://")) return std::string(url);
  rest.remove_prefix(7);
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  std::string out;
  out.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); i++) {
    int hi = -1, lo = -1;
    if (rest[i] == '%' && i + 2 < rest.size() && (hi = HexDigit(rest[i + 1])) >= 0 &&
        (lo = HexDigit(rest[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
      continue;
    }
    out.push_back(rest[i]);
  }
  return out;
}

std::string StripParen(std::string_view text) {
  size_t i = text.rfind(" (");
  if (i != std::string_view::npos && i > 0) return std::string(TrimSpace(text.substr(0, i)));
  return std::string(text);
}

std::vector<BTMItem> ParseDumpBTM(std::string_view text) {
  std::vector<BTMItem> out;
  std::string uid;
  std::optional<BTMItem> cur;
  auto close = [&] {
    if (cur && !cur->identifier.empty()) out.push_back(std::move(*cur));
    cur.reset();
  };
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    std::string captured;
    if (RE2::PartialMatch(line, SectionHead(), &captured)) {
      close();
      uid = captured;
      continue;
    }
    if (RE2::PartialMatch(line, RecordHead())) {
      close();
      cur = BTMItem{};
      cur->uid = uid;
      continue;
    }
    if (!cur) continue;
    size_t sep = line.find(": ");
    if (sep == std::string_view::npos) continue;
    std::string_view label = line.substr(0, sep);
    std::string value(TrimSpace(line.substr(sep + 2)));
    if (value == "(null)") value.clear();  // the listing's way of saying "none"
    if (label == "URL") {
      cur->url = value;
    } else if (label == "Name") {
      cur->name = value;
    } else if (label == "Type") {
      cur->type = StripParen(value);
    } else if (label == "Identifier") {
      cur->identifier = value;
    } else if (label == "Disposition") {
      std::string keep = StripParen(value);
      size_t a = keep.find_first_not_of("[] ");
      size_t b = keep.find_last_not_of("[] ");
      cur->disposition = a == std::string::npos ? "" : keep.substr(a, b - a + 1);
    } else if (label == "Developer Name") {
      cur->developer = value;
    } else if (label == "Executable Path") {
      cur->executable = value;
    } else if (label == "Team Identifier") {
      cur->team_id = value;
    } else if (label == "Bundle Identifier") {
      cur->bundle_id = value;
    } else if (label == "Parent Identifier") {
      cur->parent = value;
    }
  }
  close();
  return out;
}

std::vector<std::string> ParseCrontab(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    auto f = Fields(line);
    if (!f.empty() && Contains(f[0], "=") && !std::string_view(f[0]).starts_with("@")) continue;
    out.emplace_back(line);
  }
  return out;
}

PAMModules ParsePAM(std::string_view text) {
  PAMModules out;
  std::set<std::string> seen, seenExternal;
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    auto f = Fields(line);
    if (f.size() < 3) continue;
    std::string module;
    if (f[0] == "@include" || f[1] == "include" || f[1] == "substack") {
      module = "include:" + f.back();
    } else {
      module = f[2];
      if (std::string_view(f[1]).starts_with("[")) {
        for (size_t i = 1; i + 1 < f.size(); i++) {
          if (std::string_view(f[i]).ends_with("]")) {
            module = f[i + 1];
            break;
          }
        }
      }
    }
    if (seen.insert(module).second) {
      out.modules.push_back(module);
    }
    if (std::string_view(module).starts_with("/") &&
        !std::string_view(module).starts_with("/usr/lib/pam/") &&
        seenExternal.insert(module).second) {
      out.external.push_back(module);
    }
  }
  return out;
}

std::optional<Error> Persistence::LaunchItem(const Ctx& ctx, const LaunchEntry& e,
                                             const std::set<std::string>& labels,
                                             const OriginsOnce& origins, Item& it) {
  StartItem(it, e.kind, e.path, BaseNameView(e.path));
  it.path = e.path;
  // The listing's lstat of the plist, remembered by this pass unless the entries are older
  // than it: a regular file's lstat is its stat, so the hash needs no second stat of its own.
  auto st = files_.Stat(e.path, false);
  it.meta["plist_sha256"] =
      st && S_ISREG(st->st_mode) ? hashes_.Sha256File(e.path, *st) : hashes_.Sha256File(e.path);
  if (e.mode != 0) {
    it.meta["plist_mode"] = Octal(e.mode & 0777);
    it.meta["plist_uid"] = std::to_string(e.file_uid);
  }
  if (S_ISLNK(e.mode)) it.meta["symlink"] = "true";
  if (e.uid >= 0) it.meta["uid"] = std::to_string(e.uid);
  if (e.error) {
    it.meta["error"] = e.error->text;
    return e.problem;
  }
  const LaunchPlist& p = e.plist;
  if (!p.label.empty()) {
    it.name = p.label;
    it.meta["label"] = p.label;
  }
  it.target = p.Executable();
  if (IsInterpreter(it.target)) {
    std::string script = ScriptTarget(p.program_arguments);
    if (!script.empty()) {
      it.meta["interpreter"] = it.target;
      it.target = script;
    }
  }
  if (!p.program_arguments.empty()) {
    std::string rest;
    for (size_t i = 1; i < p.program_arguments.size(); i++) {
      if (i > 1) rest += ' ';
      rest += p.program_arguments[i];
    }
    it.meta["arguments"] = rest.size() <= 512 ? std::move(rest) : Truncate(rest, 512);
  }
  it.owner = p.user_name.empty() ? e.owner : p.user_name;
  if (!p.user_name.empty()) it.meta["user_name"] = p.user_name;
  it.meta["run_at_load"] = BoolStr(p.run_at_load);
  it.meta["keep_alive"] = p.keep_alive;
  if (p.disabled) it.meta["disabled"] = "true";
  if (p.scheduled) it.meta["scheduled"] = "true";
  if (p.watch_paths) it.meta["watch_paths"] = "true";
  if (!p.bundle_program.empty()) it.meta["bundle_program"] = p.bundle_program;
  if (std::string_view(p.label).starts_with("com.apple.") && !labels.contains(p.label)) {
    it.meta["apple_label_outside_system"] = "true";
  }
  targets_.Examine(ctx, it);
  const std::string_view paths[] = {it.target, e.path};
  apps_.Attribute(origins(), it, paths);
  return std::nullopt;
}

Collection Persistence::Helpers(const Ctx& ctx) {
  const std::string dir = "/Library/PrivilegedHelperTools";
  Collection c;
  auto names = files_.ReadDir(dir);
  if (!names) {
    c.Add(Describe(dir, names.error()));
    return c;
  }
  c.items.resize(names->size());
  Pool(ctx, 8, names->size(), [&](size_t i) {
    const std::string& n = (*names)[i];
    std::string path = dir + "/" + n;
    Item it = NewItem("privileged_helper", path, n);
    it.path = path;
    it.target = path;
    it.owner = "root";
    if (auto st = files_.Stat(path, false)) {
      it.meta["mode"] = Octal(st->st_mode & 0777);
      it.meta["file_uid"] = std::to_string(files_.Owner(*st));
    }
    targets_.Examine(ctx, it);
    if (it.sha256.empty()) it.meta["hash_error"] = "not readable";
    apps_.Attribute(ctx, it, {path});
    c.items[i] = std::move(it);
  });
  return c;
}

Collection Persistence::LaunchItems(const Ctx& ctx) {
  Collection c;
  auto entries = launchd_.Entries(ctx);
  c.Add(entries.error);
  auto labels = launchd_.AppleLabels(ctx);
  const auto& list = *entries.value;
  // Each entry gives one item, made in its slot of the collection's own list; a slot whose work
  // failed or never ran stays without a key and is left out.
  std::vector<Item>& items = c.items;
  // With room for what the other sub-collections append, usually far fewer, so that the
  // list is not moved again for them.
  items.reserve(list.size() + 256);
  items.resize(list.size());
  std::vector<std::optional<Error>> problems(list.size());
  // The origin indexes, as the first item that needs them finds them, serve the others.
  std::once_flag fetched;
  Apps::Origins kept;
  const OriginsOnce origins = [&]() -> const Apps::Origins& {
    std::call_once(fetched, [&] { kept = apps_.Fetch(ctx); });
    return kept;
  };
  Pool(ctx, 8, list.size(), [&](size_t i) {
    try {
      problems[i] = LaunchItem(ctx, list[i], *labels.value, origins, items[i]);
    } catch (...) {
      items[i] = Item();  // a half-made item must not pass for one
      throw;
    }
  });
  for (size_t i = 0; i < list.size(); i++) {
    if (!items[i].key.empty()) c.Add(problems[i]);
  }
  std::erase_if(items, [](const Item& it) { return it.key.empty(); });
  return c;
}

Collection Persistence::Collect(const Ctx& ctx) {
  Collection c = LaunchItems(ctx);
  c.Append(Helpers(ctx));
  c.Append(LoginItems(ctx));
  c.Append(Crons(ctx));
  c.Append(FileSet(ctx, "periodic",
                   {"/etc/periodic/daily", "/etc/periodic/weekly", "/etc/periodic/monthly"},
                   {"/etc/periodic.conf", "/etc/periodic.conf.local", "/etc/daily.local",
                    "/etc/weekly.local", "/etc/monthly.local"}));
  Collection legacy =
      FileSet(ctx, "periodic", {"/Library/StartupItems", "/etc/emond.d/rules"},
              {"/etc/rc.local", "/etc/rc.shutdown.local", "/etc/launchd.conf", "/etc/rc.common"});
  for (auto& it : legacy.items) it.meta["mechanism"] = "legacy_startup";
  c.Append(std::move(legacy));
  c.Append(AuthPlugins(ctx));
  c.Append(Pam(ctx));
  return c;
}

Collection Persistence::LoginItems(const Ctx& ctx) {
  Collection c;
  if (!daemon_.root) {
    c.Add(Problem("login items (sfltool dumpbtm): needs root, skipped"));
    return c;
  }
  auto r = commands_.Run(ctx, 20s, "/usr/bin/sfltool", {"dumpbtm"});
  if (r.error && r.out.empty()) {
    c.Add(Problem("login items: %s", r.error->text));
    return c;
  }
  for (const auto& rec : ParseDumpBTM(r.out)) {
    if (std::string_view(rec.type).starts_with("legacy")) continue;
    Item it = NewItem("login_item", rec.uid + ":" + rec.identifier,
                      rec.name.empty() ? rec.identifier : rec.name);
    it.path = FileURLPath(rec.url);
    it.target = rec.executable;
    it.owner = accounts_.UserName(ctx, ParseInt(rec.uid).value_or(0));
    it.meta["type"] = rec.type;
    it.meta["disposition"] = rec.disposition;
    it.meta["developer"] = rec.developer;
    it.meta["team_id"] = rec.team_id;
    it.meta["bundle_id"] = rec.bundle_id;
    if (!rec.parent.empty()) it.meta["parent"] = rec.parent;
    std::string bundle = it.path;
    if (std::string_view(bundle).ends_with("/")) bundle.pop_back();
    if (it.target.empty() && std::string_view(it.path).ends_with(".app/")) {
      if (auto app = ReadInfoPlist(files_, bundle)) it.target = app->exec;
    }
    targets_.Examine(ctx, it);
    apps_.Attribute(ctx, it, {it.target, bundle});
    c.items.push_back(std::move(it));
  }
  return c;
}

Items CronItems(std::string_view text, const std::string& owner, const std::string& path) {
  Items out;
  for (const auto& line : ParseCrontab(text)) {
    Item it = NewItem("cron", owner + ":" + ShortHash(line), Truncate(line, 120));
    it.path = path;
    it.owner = owner;
    it.meta["line"] = Truncate(line, 512);
    out.push_back(std::move(it));
  }
  return out;
}

Collection Persistence::Crons(const Ctx& ctx) {
  Collection c;
  auto append = [&c](Items more) {
    for (auto& m : more) c.items.push_back(std::move(m));
  };
  if (auto data = files_.ReadFile("/etc/crontab")) {
    append(CronItems(*data, "root", "/etc/crontab"));
  }
  const std::string dir = "/usr/lib/cron/tabs";
  auto names = files_.ReadDir(dir);
  if (names) {
    for (const auto& n : *names) {
      std::string path = dir + "/" + n;
      auto data = files_.ReadFile(path);
      if (!data) {
        c.Add(Describe(path, data.error()));
        continue;
      }
      append(CronItems(*data, n, path));
    }
    return c;
  }
  c.Add(Describe(dir, names.error()));
  auto r = commands_.Run(ctx, 5s, "/usr/bin/crontab", {"-l"});
  if (!r.error) {
    std::string owner = accounts_.UserName(ctx, daemon_.uid);
    append(CronItems(r.out, owner, dir + "/" + owner));
  }
  return c;
}

Collection Persistence::FileSet(const Ctx& ctx, std::string_view kind,
                                const std::vector<std::string>& folders,
                                const std::vector<std::string>& files) {
  Collection c;
  std::vector<std::string> paths;
  for (const auto& dir : folders) {
    auto names = files_.ReadDir(dir);
    if (!names) {
      c.Add(Describe(dir, names.error()));
      continue;
    }
    for (const auto& n : *names) paths.push_back(dir + "/" + n);
  }
  for (const auto& f : files) {
    if (files_.Exists(f)) paths.push_back(f);
  }
  for (const auto& p : paths) {
    Item it = NewItem(kind, p, BaseName(p));
    it.path = p;
    it.sha256 = hashes_.Sha256File(p);
    if (auto st = files_.Stat(p, true)) {
      it.meta["modified"] = Time::FromUnix(st->st_mtim.tv_sec).UTC().RFC3339();
      if (S_ISDIR(st->st_mode)) it.meta["dir"] = "true";
    }
    apps_.Attribute(ctx, it, {p});
    c.items.push_back(std::move(it));
  }
  return c;
}

Collection Persistence::AuthPlugins(const Ctx& ctx) {
  const std::string dir = "/Library/Security/SecurityAgentPlugins";
  Collection c;
  auto names = files_.ReadDir(dir);
  if (!names) {
    c.Add(Describe(dir, names.error()));
    return c;
  }
  for (const auto& n : *names) {
    std::string path = dir + "/" + n;
    Item it = NewItem("auth_plugin", path, n);
    it.path = path;
    it.target = path;
    if (auto app = ReadInfoPlist(files_, path)) {
      it.meta["bundle_id"] = app->bundle_id;
      it.meta["version"] = app->version;
    }
    targets_.Examine(ctx, it);
    apps_.Attribute(ctx, it, {path});
    c.items.push_back(std::move(it));
  }
  return c;
}

Collection Persistence::Pam(const Ctx&) {
  const std::string dir = "/etc/pam.d";
  Collection c;
  auto names = files_.ReadDir(dir);
  if (!names) {
    c.Add(Describe(dir, names.error()));
    return c;
  }
  for (const auto& n : *names) {
    std::string path = dir + "/" + n;
    auto data = files_.ReadFile(path);
    if (!data) {
      c.Add(Describe(path, data.error()));
      continue;
    }
    Item it = NewItem("pam", path, n);
    it.path = path;
    it.sha256 = Sha256Bytes(*data);
    auto mods = ParsePAM(*data);
    it.meta["modules"] = Join(mods.modules, ",");
    if (!mods.external.empty()) it.meta["external_modules"] = Join(mods.external, ",");
    c.items.push_back(std::move(it));
  }
  return c;
}

}  // namespace corvane::collect::darwin
