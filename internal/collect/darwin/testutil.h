#pragma once

// Test helpers: a scripted runner and a throw-away simulated Mac.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/base/tempfolder.h"
#include "internal/collect/darwin/env.h"
#include "internal/collect/darwin/plist.h"
#include "internal/sysexec/fake.h"

namespace corvane::collect::darwin::testing {

// Property-list values for fixtures.
inline PlistValue Str(std::string s) {
  PlistValue v;
  v.type = PlistValue::Type::kString;
  v.s = std::move(s);
  return v;
}
inline PlistValue Bool(bool b) {
  PlistValue v;
  v.type = PlistValue::Type::kBool;
  v.b = b;
  return v;
}
inline PlistValue Int(int64_t i) {
  PlistValue v;
  v.type = PlistValue::Type::kInt;
  v.i = i;
  return v;
}
inline PlistValue Real(double r) {
  PlistValue v;
  v.type = PlistValue::Type::kReal;
  v.r = r;
  return v;
}
inline PlistValue Dict(std::vector<PlistEntry> entries) {
  PlistValue v;
  v.type = PlistValue::Type::kDict;
  v.dict = std::move(entries);
  return v;
}
inline PlistValue Array(std::vector<PlistValue> a) {
  PlistValue v;
  v.type = PlistValue::Type::kArray;
  v.array = std::move(a);
  return v;
}

// A binary property list of n arrays, each holding `refs` references to the next one; the last
// is empty, or with `cycle` refers back to the first. Written by hand: the encoder would itself
// recurse through 100,000 levels.
inline std::string ArrayChain(uint32_t n, int refs, bool cycle = false) {
  std::string b = "bplist00";
  auto be = [&b](uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; k--) b.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
  };
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < n; i++) {
    offsets.push_back(static_cast<uint32_t>(b.size()));
    bool last = i + 1 == n;
    if (last && !cycle) {
      b.push_back('\xA0');
      continue;
    }
    b.push_back(static_cast<char>(0xA0 | refs));
    for (int k = 0; k < refs; k++) be(last ? 0 : i + 1, 4);
  }
  uint64_t table = b.size();
  for (uint32_t o : offsets) be(o, 4);
  b.append(6, '\0');
  b.push_back(4);  // offset size
  b.push_back(4);  // reference size
  be(n, 8);
  be(0, 8);  // the top object
  be(table, 8);
  return b;
}

// A binary property list { ProgramArguments = ( t, t, … ) } whose array refers `refs` times to
// one ASCII text t of `len` bytes, written by hand so that the text is stored once.
inline std::string SharedText(uint32_t len, uint32_t refs) {
  std::string b = "bplist00";
  auto be = [&b](uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; k--) b.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
  };
  auto marker = [&](unsigned type, uint64_t n) {
    if (n < 15) {
      b.push_back(static_cast<char>(type << 4 | n));
      return;
    }
    b.push_back(static_cast<char>(type << 4 | 0xF));
    b.push_back('\x12');  // a 4-byte integer follows
    be(n, 4);
  };
  std::vector<uint32_t> offsets;
  offsets.push_back(static_cast<uint32_t>(b.size()));  // 0: the dictionary
  marker(0xD, 1);
  be(1, 4);
  be(2, 4);
  offsets.push_back(static_cast<uint32_t>(b.size()));  // 1: its key
  marker(0x5, 16);
  b += "ProgramArguments";
  offsets.push_back(static_cast<uint32_t>(b.size()));  // 2: the array
  marker(0xA, refs);
  for (uint32_t k = 0; k < refs; k++) be(3, 4);
  offsets.push_back(static_cast<uint32_t>(b.size()));  // 3: the text
  marker(0x5, len);
  b.append(len, 'a');
  uint64_t table = b.size();
  for (uint32_t o : offsets) be(o, 4);
  b.append(6, '\0');
  b.push_back(4);  // offset size
  b.push_back(4);  // reference size
  be(offsets.size(), 8);
  be(0, 8);  // the top object
  be(table, 8);
  return b;
}

// Answers by the command line ("program arg arg"); unknown commands exit 127.
using FakeRunner = sysexec::FakeRunner;

// A unique folder that plays the Mac's root; removed at the end.
class TempRoot {
 public:
  std::string dir() const { return folder_.path(); }
  std::string host(const std::string& mac) const { return folder_.path() + mac; }
  void write(const std::string& mac, const std::string& data, mode_t mode = 0644) const {
    std::filesystem::create_directories(std::filesystem::path(host(mac)).parent_path());
    std::ofstream(host(mac), std::ios::binary | std::ios::trunc) << data;
    ::chmod(host(mac).c_str(), mode);
  }
  void mkdir(const std::string& mac) const { std::filesystem::create_directories(host(mac)); }
  void link(const std::string& target, const std::string& mac) const {
    std::filesystem::create_directories(std::filesystem::path(host(mac)).parent_path());
    std::filesystem::create_symlink(target, host(mac));
  }

 private:
  TempFolder folder_{"simmac"};
};

}  // namespace corvane::collect::darwin::testing

namespace corvane::collect::darwin::testing {

// One line of "netstat -anv" with the columns the parser reads and filler for the rest.
inline std::string NetstatLine(const std::string& proto, const std::string& local,
                               const std::string& foreign, const std::string& state,
                               const std::string& process_pid) {
  std::string line = proto + " 0 0 " + local + " " + foreign + " ";
  if (!state.empty()) line += state + " ";
  return line + "0 0 131072 131072 " + process_pid + " 00000 00000006 0 00000000 00000800 1 0 1\n";
}

}  // namespace corvane::collect::darwin::testing

namespace corvane::collect::darwin::testing {

// Runs one collector of type C the way the agent does, through Guarded, on a simulated Mac as
// the given user.
template <typename C>
Collection RunCollector(const std::string& name, const std::string& root,
                        std::shared_ptr<sysexec::Runner> runner, uint32_t uid = 0,
                        std::shared_ptr<collect::Signer> signer = nullptr) {
  Settings s;
  s.runner = std::move(runner);
  s.root = root;
  s.uid = uid;
  Env env(std::move(signer), s);
  C collector(env);
  Guarded g(name, [&collector](const Ctx& ctx) { return collector.Collect(ctx); });
  return g.Collect(Ctx::Background());
}

inline const Item* Find(const Items& items, const std::string& key) {
  for (const auto& it : items) {
    if (it.key == key) return &it;
  }
  return nullptr;
}
inline const Item* Find(const Collection& c, const std::string& key) { return Find(c.items, key); }

// The keys of the items of one kind, in the collection's order.
inline std::vector<std::string> Keys(const Collection& c, std::string_view kind) {
  std::vector<std::string> out;
  for (const auto& it : c.items) {
    if (it.kind == kind) out.push_back(it.key);
  }
  return out;
}

inline std::map<std::string, Item> ByKey(const Items& items) {
  std::map<std::string, Item> out;
  for (const auto& it : items) out[it.key] = it;
  return out;
}

}  // namespace corvane::collect::darwin::testing
