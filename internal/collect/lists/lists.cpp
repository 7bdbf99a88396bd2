/*
 * Turns two YAML documents into in-memory catalogs and tests names against shell-style patterns.
 * Decode runs DecodeList on the tools document, then on the agents one, and the first failure ends
 * it. load() does this once for the built-in documents and keeps either the catalogs or the error;
 * Fleet and Remote hand out spans over that kept result, not copies. Matching is separate from the
 * catalogs: Match compares bytes unless HasWildcard finds a wildcard, and otherwise requires
 * WellFormed before it runs Glob, both of which read bracket classes through MatchClass.
 */
#include "internal/collect/lists/lists.h"

#include <yaml-cpp/yaml.h>

#include <mutex>
#include <optional>

namespace corvane::collect::lists {

namespace {

// A missing key and an explicit null both give an empty list; a scalar or a mapping throws.
// DecodeList catches that, and a failed conversion too, and turns it into its kInvalid error.
std::vector<std::string> Texts(const YAML::Node& n) {
  std::vector<std::string> out;
  if (!n || n.IsNull()) return out;
  if (!n.IsSequence()) throw YAML::Exception(n.Mark(), "not a list");
  for (const auto& v : n) out.push_back(v.as<std::string>());
  return out;
}

std::vector<int> Numbers(const YAML::Node& n) {
  std::vector<int> out;
  if (!n || n.IsNull()) return out;
  if (!n.IsSequence()) throw YAML::Exception(n.Mark(), "not a list");
  // Text such as "seven" makes as<int>() throw, so one bad port fails the whole document instead
  // of being dropped.
  for (const auto& v : n) out.push_back(v.as<int>());
  return out;
}

// The list under the document's only key; a document without it gives no entries.
Result<std::vector<Entry>> DecodeList(std::string_view doc, const std::string& key) {
  try {
    YAML::Node root = YAML::Load(std::string(doc));
    std::vector<Entry> out;
    // An empty document parses to null and counts as one without the key.
    if (!root || root.IsNull()) return out;
    if (!root.IsMap()) return Failf(ErrorCode::kInvalid, "lists: %s: not a mapping", key);
    YAML::Node list = root[key];
    if (!list || list.IsNull()) return out;
    if (!list.IsSequence()) return Failf(ErrorCode::kInvalid, "lists: %s: not a list", key);
    for (const auto& n : list) {
      if (!n.IsMap())
        return Failf(ErrorCode::kInvalid, "lists: %s: an entry is not a mapping", key);
      Entry e;
      if (n["id"]) e.id = n["id"].as<std::string>();
      if (n["name"]) e.name = n["name"].as<std::string>();
      e.bundle_ids = Texts(n["bundle_ids"]);
      e.launchd_labels = Texts(n["launchd_labels"]);
      e.processes = Texts(n["processes"]);
      e.session_processes = Texts(n["session_processes"]);
      e.paths = Texts(n["paths"]);
      e.ports = Numbers(n["ports"]);
      e.udp_ports = Numbers(n["udp_ports"]);
      out.push_back(std::move(e));
    }
    return out;
  } catch (const YAML::Exception& e) {
    return Failf(ErrorCode::kInvalid, "lists: %s: %s", key, e.what());
  }
}

// Set once under the guard, read without locking afterwards.
struct Loaded {
  Catalogs catalogs;
  std::optional<Error> error;
};

const Loaded& load() {
  static std::once_flag once;
  static Loaded loaded;
  // Threads that arrive during the first call wait here until the lambda is done, which is why the
  // reads after it need no lock.
  std::call_once(once, [] {
    auto c = Decode(kToolsDocument, kAgentsDocument);
    if (c) {
      loaded.catalogs = std::move(*c);
    } else {
      loaded.error = c.error();
    }
  });
  return loaded;
}

// One character class starting just after "[": whether c is in it, and where the class ends
// (the position after "]"). None when the class is malformed.
std::optional<size_t> MatchClass(std::string_view p, size_t i, unsigned char c, bool* hit) {
  bool negate = false;
  if (i < p.size() && p[i] == '^') {
    negate = true;
    i++;
  }
  bool in = false;
  // A "]" right after "[" or "[^" does not close the class; one() then refuses it, so "[]" is
  // malformed rather than empty.
  bool first = true;
  while (true) {
    if (i >= p.size()) return std::nullopt;
    if (p[i] == ']' && !first) {
      i++;
      break;
    }
    first = false;
    auto one = [&](unsigned char* out) -> bool {
      if (i >= p.size()) return false;
      if (p[i] == '\\') {
        i++;
        if (i >= p.size()) return false;
      } else if (p[i] == '-' || p[i] == ']') {
        return false;
      }
      *out = static_cast<unsigned char>(p[i++]);
      return true;
    };
    unsigned char lo, hi;
    if (!one(&lo)) return std::nullopt;
    hi = lo;
    if (i < p.size() && p[i] == '-') {
      i++;
      if (!one(&hi)) return std::nullopt;
    }
    // No early exit on a hit: the rest must still be read to find the closing "]" and to reject a
    // malformed tail. A reversed range such as "9-0" holds no character.
    if (lo <= c && c <= hi) in = true;
  }
  *hit = in != negate;
  return i;
}

// Whether the whole pattern is well formed, so that a bad one matches nothing whatever the
// name.
bool WellFormed(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return false;
      i += 2;
    } else if (p[i] == '[') {
      bool hit;
      // The 'a' is arbitrary, since only the end position is used here and hit is ignored.
      auto end = MatchClass(p, i + 1, 'a', &hit);
      if (!end) return false;
      i = *end;
    } else {
      i++;
    }
  }
  return true;
}

// Shell-style matching with backtracking over the last "*" only, which is enough because "*"
// never crosses "/".
bool Glob(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        // The star first matches nothing; star_p and star_s record where to resume if that proves
        // too short.
        star_p = ++pi;
        star_s = si;
        continue;
      }
      if (pc == '?' && s[si] != '/') {
        pi++;
        si++;
        continue;
      }
      if (pc == '[' && s[si] != '/') {
        bool hit = false;
        auto end = MatchClass(p, pi + 1, static_cast<unsigned char>(s[si]), &hit);
        if (end && hit) {
          pi = *end;
          si++;
          continue;
        }
      } else if (pc == '\\' && pi + 1 < p.size()) {
        if (p[pi + 1] == s[si]) {
          pi += 2;
          si++;
          continue;
        }
      } else if (pc != '?' && pc != '[' && pc == s[si]) {
        pi++;
        si++;
        continue;
      }
    }
    // Mismatch: let the last star swallow one more character, never a "/".
    if (star_p != std::string_view::npos && s[star_s] != '/') {
      pi = star_p;
      si = ++star_s;
      continue;
    }
    return false;
  }
  while (pi < p.size() && p[pi] == '*') pi++;
  return pi == p.size();
}

}  // namespace

Result<Catalogs> Decode(std::string_view tools_doc, std::string_view agents_doc) {
  Catalogs c;
  TRY_ASSIGN(c.tools, DecodeList(tools_doc, "tools"));
  TRY_ASSIGN(c.agents, DecodeList(agents_doc, "agents"));
  return c;
}

Result<std::span<const Entry>> Fleet() {
  const Loaded& l = load();
  if (l.error) return std::unexpected(*l.error);
  return std::span<const Entry>(l.catalogs.agents);
}

Result<std::span<const Entry>> Remote() {
  const Loaded& l = load();
  if (l.error) return std::unexpected(*l.error);
  return std::span<const Entry>(l.catalogs.tools);
}

// A backslash alone does not count, so a pattern whose only special character is "\" is compared
// byte for byte, backslash included.
bool HasWildcard(std::string_view pattern) {
  // A plain loop: detection asks this for every pattern against every process of every scan.
  for (char c : pattern) {
    if (c == '*' || c == '?' || c == '[') return true;
  }
  return false;
}

bool Match(std::string_view pattern, std::string_view name) {
  if (!HasWildcard(pattern)) return pattern == name;
  // The check has to come first: Glob alone would take the trailing backslash of "*\" literally
  // and match "a\".
  return WellFormed(pattern) && Glob(pattern, name);
}

bool MatchAny(const std::vector<std::string>& patterns, std::string_view name) {
  for (const auto& p : patterns) {
    if (Match(p, name)) return true;
  }
  return false;
}

}  // namespace corvane::collect::lists
