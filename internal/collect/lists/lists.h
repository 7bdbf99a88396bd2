#pragma once

// The built-in catalogs of outside products that give somebody control of this Mac from afar:
// management agents (fleet, device-management and configuration-management clients) and
// remote-control tools. Each entry says where its product shows itself; the collectors match
// those patterns against the machine's files, launch jobs, applications and processes.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace corvane::collect::lists {

// One catalog entry. A key missing from the catalog leaves its list empty.
struct Entry {
  std::string id;                           // stable identity, the identity part of the item's key
  std::string name;                         // display name, the item's name
  std::vector<std::string> bundle_ids;      // application bundle identifiers
  std::vector<std::string> launchd_labels;  // launchd job labels
  std::vector<std::string> processes;       // process names
  std::vector<std::string> session_processes;  // processes that exist only during a session
  std::vector<std::string> paths;              // file-system globs
  std::vector<int> ports;                      // TCP ports on which sessions are accepted
  std::vector<int> udp_ports;                  // decoded, read by nothing
  bool operator==(const Entry&) const = default;
};

// The agents catalog. Both catalogs are decoded once, on the first call of either function;
// a decoding error leaves both empty and is handed, unchanged, to every caller.
Result<std::span<const Entry>> Fleet();
// The tools catalog, under the same single decoding.
Result<std::span<const Entry>> Remote();

// The pattern test. A pattern with "*", "?" or "[" is shell-style and matched against the
// whole name: "*" is any run of characters but "/", "?" one character but "/", "[...]" a class
// with ranges and "^" for negation, "\" quotes the next character; a malformed pattern matches
// nothing. Any other pattern matches only the same bytes.
bool Match(std::string_view pattern, std::string_view name);
// True as soon as one pattern matches, in order; false for none.
bool MatchAny(const std::vector<std::string>& patterns, std::string_view name);
// Whether the pattern holds a wildcard character, so that it is matched rather than compared.
bool HasWildcard(std::string_view pattern);

// The two catalogs decoded from their documents; exposed so that a bad document can be tested.
struct Catalogs {
  std::vector<Entry> tools;
  std::vector<Entry> agents;
};
Result<Catalogs> Decode(std::string_view tools_doc, std::string_view agents_doc);

// The built-in documents.
extern const std::string_view kToolsDocument;
extern const std::string_view kAgentsDocument;

}  // namespace corvane::collect::lists
