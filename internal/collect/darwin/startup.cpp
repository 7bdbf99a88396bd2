// Login items, cron lines, periodic and legacy start-up files, authorization plug-ins, PAM.
#include <re2/re2.h>

#include "internal/base/strings.h"
#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

namespace {

using namespace std::chrono_literals;

const RE2& SectionHead() {
  static const RE2 kRe("Records for UID (-?\\d+)");
  return kRe;
}
const RE2& RecordHead() {
  static const RE2 kRe("^#\\d+:$");
  return kRe;
}

}  // namespace

std::string stripParen(std::string_view text) {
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
    if (label == "URL") {
      cur->url = value;
    } else if (label == "Name") {
      cur->name = value;
    } else if (label == "Type") {
      cur->type = stripParen(value);
    } else if (label == "Identifier") {
      cur->identifier = value;
    } else if (label == "Disposition") {
      std::string keep = stripParen(value);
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

Items env::loginItems(const Ctx& ctx, errList& errs) {
  if (!root) {
    errs.addf("login items (sfltool dumpbtm): needs root, skipped");
    return {};
  }
  auto r = exec(ctx, 20s, "/usr/bin/sfltool", {"dumpbtm"});
  if (r.error && r.out.empty()) {
    errs.addf("login items: %s", r.error->text);
    return {};
  }
  Items out;
  for (const auto& rec : ParseDumpBTM(r.out)) {
    if (std::string_view(rec.type).starts_with("legacy")) continue;
    Item it = newItem("login_item", rec.uid + ":" + rec.identifier,
                      rec.name.empty() ? rec.identifier : rec.name);
    it.path = std::string(TrimPrefix(rec.url, "file://"));
    it.target = rec.executable;
    it.owner = userName(ctx, ParseInt(rec.uid).value_or(0));
    it.meta["type"] = rec.type;
    it.meta["disposition"] = rec.disposition;
    it.meta["developer"] = rec.developer;
    it.meta["team_id"] = rec.team_id;
    it.meta["bundle_id"] = rec.bundle_id;
    if (!rec.parent.empty()) it.meta["parent"] = rec.parent;
    std::string bundle = it.path;
    if (std::string_view(bundle).ends_with("/")) bundle.pop_back();
    if (it.target.empty() && std::string_view(it.path).ends_with(".app/")) {
      if (auto app = readInfoPlist(bundle)) it.target = app->exec;
    }
    targetInfo(ctx, it);
    attribute(ctx, it, {it.target, bundle});
    out.push_back(std::move(it));
  }
  return out;
}

Items env::cronLines(const Ctx&, std::string_view text, const std::string& owner,
                     const std::string& path) {
  Items out;
  for (const auto& line : ParseCrontab(text)) {
    Item it = newItem("cron", owner + ":" + shortHash(line), cutBytes(line, 120));
    it.path = path;
    it.owner = owner;
    it.meta["line"] = cutBytes(line, 512);
    out.push_back(std::move(it));
  }
  return out;
}

Items env::crons(const Ctx& ctx, errList& errs) {
  Items out;
  auto append = [&out](Items more) {
    for (auto& m : more) out.push_back(std::move(m));
  };
  if (auto data = readFile("/etc/crontab")) append(cronLines(ctx, *data, "root", "/etc/crontab"));
  const std::string dir = "/usr/lib/cron/tabs";
  auto names = readDir(dir);
  if (names) {
    for (const auto& n : *names) {
      std::string path = dir + "/" + n;
      auto data = readFile(path);
      if (!data) {
        if (auto d = describe(path, data.error())) errs.add(*d);
        continue;
      }
      append(cronLines(ctx, *data, n, path));
    }
    return out;
  }
  if (auto d = describe(dir, names.error())) errs.add(*d);
  auto r = exec(ctx, 5s, "/usr/bin/crontab", {"-l"});
  if (!r.error) {
    std::string owner = userName(ctx, uid);
    append(cronLines(ctx, r.out, owner, dir + "/" + owner));
  }
  return out;
}

Items env::fileSet(const Ctx& ctx, errList& errs, std::string_view kind,
                   const std::vector<std::string>& folders, const std::vector<std::string>& files) {
  std::vector<std::string> paths;
  for (const auto& dir : folders) {
    auto names = readDir(dir);
    if (!names) {
      if (auto d = describe(dir, names.error())) errs.add(*d);
      continue;
    }
    for (const auto& n : *names) paths.push_back(dir + "/" + n);
  }
  for (const auto& f : files) {
    if (exists(f)) paths.push_back(f);
  }
  Items out;
  for (const auto& p : paths) {
    Item it = newItem(kind, p, BaseName(p));
    it.path = p;
    it.sha256 = sha256File(p);
    if (auto st = statPath(p, true)) {
      it.meta["modified"] = Time::FromUnix(st->st_mtim.tv_sec).UTC().RFC3339();
      if (S_ISDIR(st->st_mode)) it.meta["dir"] = "true";
    }
    attribute(ctx, it, {p});
    out.push_back(std::move(it));
  }
  return out;
}

Items env::authPlugins(const Ctx& ctx, errList& errs) {
  const std::string dir = "/Library/Security/SecurityAgentPlugins";
  auto names = readDir(dir);
  if (!names) {
    if (auto d = describe(dir, names.error())) errs.add(*d);
    return {};
  }
  Items out;
  for (const auto& n : *names) {
    std::string path = dir + "/" + n;
    Item it = newItem("auth_plugin", path, n);
    it.path = path;
    it.target = path;
    if (auto app = readInfoPlist(path)) {
      it.meta["bundle_id"] = app->bundle_id;
      it.meta["version"] = app->version;
    }
    targetInfo(ctx, it);
    attribute(ctx, it, {path});
    out.push_back(std::move(it));
  }
  return out;
}

Items env::pam(const Ctx&, errList& errs) {
  const std::string dir = "/etc/pam.d";
  auto names = readDir(dir);
  if (!names) {
    if (auto d = describe(dir, names.error())) errs.add(*d);
    return {};
  }
  Items out;
  for (const auto& n : *names) {
    std::string path = dir + "/" + n;
    auto data = readFile(path);
    if (!data) {
      if (auto d = describe(path, data.error())) errs.add(*d);
      continue;
    }
    Item it = newItem("pam", path, n);
    it.path = path;
    it.sha256 = sha256Bytes(*data);
    auto mods = ParsePAM(*data);
    it.meta["modules"] = Join(mods.modules, ",");
    if (!mods.external.empty()) it.meta["external_modules"] = Join(mods.external, ",");
    out.push_back(std::move(it));
  }
  return out;
}

}  // namespace corvane::collect::darwin
