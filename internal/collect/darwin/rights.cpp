// The collector "accounts": administrators, accounts worth a look, sudo rules and SSH keys.
#include "internal/collect/darwin/rights.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "internal/base/crypto.h"
#include "internal/base/fileutil.h"
#include "internal/base/strings.h"

namespace corvane::collect::darwin {

using namespace std::chrono_literals;

std::vector<SudoLine> ParseSudoers(std::string_view text) {
  std::vector<SudoLine> out;
  std::string pending;
  for (std::string_view line : Split(text, "\n")) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line.ends_with("\\")) {
      line.remove_suffix(1);
      pending.append(line);
      pending += ' ';
      continue;
    }
    pending.append(line);
    std::vector<std::string> words = Fields(pending);
    pending.clear();
    if (words.empty()) continue;
    SudoLine s;
    s.text = Join(words, " ");
    if (s.text.starts_with("#include") || s.text.starts_with("@include")) {
      if (words.size() > 1) s.include = words[1];
      out.push_back(std::move(s));
      continue;
    }
    if (s.text.starts_with("#")) continue;
    s.no_passwd = Contains(s.text, "NOPASSWD");
    s.no_auth = Contains(s.text, "!authenticate");
    out.push_back(std::move(s));
  }
  return out;
}

bool IsKeyType(std::string_view word) {
  return word.starts_with("ssh-") || word.starts_with("ecdsa-sha2-") ||
         word.starts_with("sk-ssh-") || word.starts_with("sk-ecdsa-");
}

std::string OptionNames(std::string_view text) {
  std::vector<std::string> names;
  // As sshd reads them: a comma inside a quoted value (from="a,!b") belongs to the value.
  auto take = [&names](std::string_view part) {
    part = TrimSpace(part);
    std::string_view name = part.substr(0, part.find('='));
    if (!name.empty()) names.emplace_back(name);
  };
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (quoted && text[i] == '\\') {
      i++;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == ',') {
      take(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) take(text.substr(start));
  return Join(names, ",");
}

std::vector<AuthorizedKey> ParseAuthorizedKeys(std::string_view text) {
  std::vector<AuthorizedKey> out;
  for (const auto& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> words = Fields(line);
    // A word inside a quoted option value (command="… ssh-foo …") is no key type: taking it
    // for one would hide the real key of the line.
    size_t at = words.size();
    bool quoted = false;
    for (size_t i = 0; i < words.size(); i++) {
      if (!quoted && IsKeyType(words[i])) {
        at = i;
        break;
      }
      for (size_t k = 0; k < words[i].size(); k++) {
        if (words[i][k] == '\\') {
          k++;
        } else if (words[i][k] == '"') {
          quoted = !quoted;
        }
      }
    }
    if (at + 1 >= words.size()) continue;
    auto blob = Base64Decode(words[at + 1]);
    if (!blob) continue;
    AuthorizedKey k;
    k.type = words[at];
    std::string sum = Base64Encode(Sha256(*blob));
    while (!sum.empty() && sum.back() == '=') sum.pop_back();
    k.fingerprint = "SHA256:" + sum;
    if (at > 0) {
      k.options =
          OptionNames(Join(std::vector<std::string>(words.begin(), words.begin() + at), " "));
    }
    if (at + 2 < words.size()) {
      k.comment = Join(std::vector<std::string>(words.begin() + at + 2, words.end()), " ");
    }
    out.push_back(std::move(k));
  }
  return out;
}

namespace {

// sshd reads an authorized_keys file of any size, so every key of a large one counts too; only
// a line's length is bounded, to keep the memory a file can take small.
constexpr size_t kMaxKeyLine = 1 << 20;

// Hands each line of a file that an account controls to `line` (without its "\n"); a line
// longer than kMaxKeyLine goes to `too_long` instead, by its number from 1. A symbolic link as
// the last element is refused, as a FIFO or a device is.
Status ForEachLine(const Files& files, const std::string& path,
                   const std::function<void(std::string_view)>& line,
                   const std::function<void(size_t)>& too_long) {
  const std::string host = files.Root().Host(path, false);
  auto fail = [&](Error e) {
    return std::unexpected(files.Root().Unhost(std::move(e), host, path));
  };
  Fd fd(::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
  if (!fd) {
    if (errno == ELOOP) {
      return fail(Error(ErrorCode::kInvalid, "open " + host + ": is a symbolic link"));
    }
    return fail(ErrnoError("open " + host + ": ", errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(ErrnoError("stat " + host + ": ", errno));
  if (!S_ISREG(st.st_mode)) {
    return fail(Error(ErrorCode::kInvalid, host + " is not a regular file"));
  }
  std::string pending;    // the line read so far
  bool skipping = false;  // the current line is too long: its rest is passed over
  size_t number = 1;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      // O_NONBLOCK only served the open.
      const int fl = err == EAGAIN ? ::fcntl(fd.get(), F_GETFL) : -1;
      if (fl >= 0 && (fl & O_NONBLOCK) != 0 && ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) == 0) {
        continue;
      }
      return fail(ErrnoError("read " + host + ": ", err));
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      if (!skipping && pending.size() + part.size() > kMaxKeyLine) {
        too_long(number);
        skipping = true;
        pending.clear();
      }
      if (!skipping) pending.append(part);
      if (nl == std::string_view::npos) break;
      if (!skipping) line(pending);
      pending.clear();
      skipping = false;
      number++;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!skipping && !pending.empty()) line(pending);
  return Ok();
}

}  // namespace

Collection AccountRights::Collect(const Ctx& ctx) {
  Collection c;
  auto admins =
      commands_.Run(ctx, 5s, "/usr/bin/dscl", {".", "-read", "/Groups/admin", "GroupMembership"});
  if (admins.error) c.Add(Problem("admin group: %s", admins.error->text));
  for (const auto& name : ParseDsclMembers(admins.out)) {
    Item it = NewItem("admin_member", name, name);
    it.owner = name;
    c.items.push_back(std::move(it));
  }

  auto users = accounts_.Users(ctx);
  c.Add(users.error);
  for (const auto& u : *users.value) {
    const bool uid0 = u.uid == 0 && u.name != "root";
    const bool system = IsSystemAccount(u.name);
    if (!uid0 && !(u.uid >= 500 && !system) && !(u.hidden && !system)) continue;
    Item it = NewItem("account", u.name, u.name);
    it.owner = u.name;
    it.meta["uid"] = std::to_string(u.uid);
    it.meta["home"] = u.home;
    it.meta["hidden"] = BoolStr(u.hidden);
    if (uid0) it.meta["uid0"] = "true";
    c.items.push_back(std::move(it));
  }

  c.Append(Sudoers());
  c.Append(SSHKeys(ctx));
  return c;
}

Collection AccountRights::Sudoers() {
  Collection c;
  std::vector<std::string> paths = {"/etc/sudoers"};
  const std::string dir = "/etc/sudoers.d";
  if (auto names = files_.ReadDir(dir)) {
    for (const auto& n : *names) paths.push_back(dir + "/" + n);
  } else {
    c.Add(Describe(dir, names.error()));
  }
  for (const auto& path : paths) {
    auto data = files_.ReadFile(path);
    if (!data) {
      auto problem = Describe(path, data.error());
      if (!problem) continue;
      c.Add(problem);
      Item it = NewItem("sudoers", path + ":unreadable", path.substr(path.rfind('/') + 1));
      it.path = path;
      it.meta["unreadable"] = "true";
      auto st = files_.Stat(path, true);
      if (!st) st = files_.Stat(path, false);
      if (st) {
        it.meta["size"] = std::to_string(st->st_size);
        it.meta["modified"] = Time::FromUnix(st->st_mtim.tv_sec).UTC().RFC3339();
      }
      c.items.push_back(std::move(it));
      continue;
    }
    for (const auto& line : ParseSudoers(*data)) {
      Item it = NewItem("sudoers", path + ":" + ShortHash(line.text), Truncate(line.text, 200));
      it.path = path;
      it.meta["line"] = Truncate(line.text, 512);
      if (line.no_passwd) it.meta["nopasswd"] = "true";
      if (line.no_auth) it.meta["no_authenticate"] = "true";
      if (!line.include.empty()) it.meta["include"] = line.include;
      c.items.push_back(std::move(it));
    }
  }
  return c;
}

Collection AccountRights::SSHKeys(const Ctx& ctx) {
  Collection c;
  std::vector<User> owners = {User{.name = "root", .uid = 0, .home = "/var/root"}};
  auto humans = accounts_.Humans(ctx);
  owners.insert(owners.end(), humans.value->begin(), humans.value->end());
  for (const auto& u : owners) {
    // The folder and the files are the account's own to change: a link planted there is not
    // followed, so root reads nothing it was pointed at.
    const std::string ssh = u.home + "/.ssh";
    if (auto st = files_.Stat(ssh, false); st && S_ISLNK(st->st_mode)) {
      c.Add(Problem("%s: is a symbolic link, not followed", ssh));
      continue;
    }
    for (const char* name : {"authorized_keys", "authorized_keys2"}) {
      const std::string path = ssh + "/" + name;
      // The lines that may hold a key: comments, which may fill any size, are dropped.
      std::string keys;
      auto read = ForEachLine(
          files_, path,
          [&](std::string_view line) {
            std::string_view t = TrimSpace(line);
            if (!t.empty() && t.front() != '#') keys.append(t).push_back('\n');
          },
          [&](size_t number) {
            c.Add(Problem("%s: line %d is longer than %d bytes, not read", Quote(path), number,
                          kMaxKeyLine));
          });
      if (!read) {
        c.Add(Describe(path, read.error()));
        continue;
      }
      for (const auto& k : ParseAuthorizedKeys(keys)) {
        Item it = NewItem("ssh_key", u.name + ":" + k.fingerprint, k.type + " " + k.fingerprint);
        it.path = path;
        it.owner = u.name;
        it.meta["fingerprint"] = k.fingerprint;
        it.meta["type"] = k.type;
        if (!k.comment.empty()) it.meta["comment"] = Truncate(k.comment, 120);
        if (!k.options.empty()) it.meta["options"] = k.options;
        c.items.push_back(std::move(it));
      }
    }
  }
  return c;
}

}  // namespace corvane::collect::darwin
