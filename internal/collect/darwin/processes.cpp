// Processes and sockets: the shared views of the running machine.
#include <algorithm>
#include <ctime>
#include <unordered_map>

#include "internal/base/strings.h"
#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

namespace {

using namespace std::chrono_literals;

int MonthIndex(std::string_view m) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; i++) {
    if (kMonths[i] == m) return i;
  }
  return -1;
}

bool DayName(std::string_view d) {
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  for (auto k : kDays) {
    if (k == d) return true;
  }
  return false;
}

// "Mon Jan 2 15:04:05 2006" in the local time zone, as ps prints it in the C locale.
Time ParseStart(const std::vector<std::string>& f) {
  if (!DayName(f[3])) return Time();
  int mon = MonthIndex(f[4]);
  auto day = ParseInt(f[5]);
  auto year = ParseInt(f[7]);
  auto hms = Split(f[6], ":");
  if (mon < 0 || !day || !year || hms.size() != 3 || hms[0].size() != 2 || hms[1].size() != 2 ||
      hms[2].size() != 2 || *day < 1 || *day > 31 || f[7].size() != 4) {
    return Time();
  }
  auto h = ParseInt(hms[0]), mi = ParseInt(hms[1]), s = ParseInt(hms[2]);
  if (!h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return Time();
  // mktime is slow (it consults the zone rules each time) and a process list holds many starts
  // in the same hour: the hour's start is computed once and the minutes and seconds added.
  thread_local struct {
    int64_t year = -1, mon = -1, day = -1, hour = -1;
    time_t base = 0;
  } memo;
  if (memo.year != *year || memo.mon != mon || memo.day != *day || memo.hour != *h) {
    struct tm tm = {};
    tm.tm_year = static_cast<int>(*year) - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = static_cast<int>(*day);
    tm.tm_hour = static_cast<int>(*h);
    tm.tm_isdst = -1;
    time_t base = ::mktime(&tm);
    if (base == static_cast<time_t>(-1)) return Time();
    memo = {*year, mon, *day, *h, base};
  }
  time_t t = memo.base + static_cast<time_t>(*mi * 60 + *s);
  return Time::FromUnix(t).Local();
}

// Calls fn for each line of text without copying it.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    fn(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The words of s (runs of ASCII white space separate, none kept) as views, into a reused
// vector.
void FieldsInto(std::string_view s, std::vector<std::string_view>* out) {
  out->clear();
  size_t i = 0;
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) i++;
    size_t j = i;
    while (j < s.size() && !space(s[j])) j++;
    if (j > i) out->push_back(s.substr(i, j - i));
    i = j;
  }
}

}  // namespace

std::vector<Proc> ParsePS(std::string_view text) {
  std::vector<Proc> out;
  ForEachLine(text, [&](std::string_view line) {
    auto [f, rest] = SplitFields(line, 8);
    if (f.size() != 8 || rest.empty()) return;
    auto pid = ParseInt(f[0]), ppid = ParseInt(f[1]), uid = ParseInt(f[2]);
    if (!pid || !ppid || !uid) return;
    Proc p;
    p.pid = *pid;
    p.ppid = *ppid;
    p.uid = *uid;
    p.start = ParseStart(f);
    p.name = rest;
    if (std::string_view(rest).starts_with("/")) {
      p.path = rest;
      p.name = rest.substr(rest.rfind('/') + 1);
    }
    out.push_back(std::move(p));
  });
  return out;
}

std::vector<Socket> ParseNetstat(std::string_view text) {
  std::vector<Socket> out;
  std::vector<std::string_view> f;
  // The owner's columns as the last header names them: "process:pid" or, in some releases,
  // "pid epid", after a number of counters that varies too. Without a header the table is read
  // in the common layout: four counters, the process column, eight more columns.
  enum class Owner { kUnknown, kProcess, kPid };
  Owner owner = Owner::kUnknown;
  size_t counters = 4;
  ForEachLine(text, [&](std::string_view line) {
    FieldsInto(line, &f);
    if (!f.empty() && f[0] == "Proto") {
      owner = Owner::kUnknown;
      counters = 4;
      auto state = std::find(f.begin(), f.end(), "(state)");
      if (state == f.end()) return;
      for (auto w = state + 1; w != f.end(); ++w) {
        if (*w == "process:pid") {
          owner = Owner::kProcess;
        } else if (*w == "pid" && w + 1 != f.end() && w[1] == "epid") {
          owner = Owner::kPid;
        } else {
          continue;
        }
        counters = static_cast<size_t>(w - state - 1);
        break;
      }
      return;
    }
    if (f.size() < 5 ||
        !(std::string_view(f[0]).starts_with("tcp") || std::string_view(f[0]).starts_with("udp")))
      return;
    Socket s;
    s.proto = std::string(f[0].substr(0, 3));
    s.family = std::string(f[0].substr(3));
    std::tie(s.local, s.port) = SplitAddr(f[3]);
    std::tie(s.foreign, s.fport) = SplitAddr(f[4]);
    const bool tcp = s.proto == "tcp";
    const size_t start = (tcp ? 6 : 5) + counters;
    if (owner == Owner::kPid) {
      if (f.size() < start + 2) return;
      if (tcp) s.state = std::string(f[5]);
      s.pid = ParseInt(f[start]).value_or(0);
      out.push_back(std::move(s));
      return;
    }
    // The process column ends at its ":pid" whatever follows it (a name may hold spaces), else
    // eight columns before the end.
    size_t end = 0;
    if (owner == Owner::kProcess) {
      for (size_t i = start; i < f.size(); i++) {
        size_t colon = f[i].rfind(':');
        if (colon != std::string_view::npos && colon + 1 < f[i].size() &&
            ParseInt(f[i].substr(colon + 1))) {
          end = i + 1;
          break;
        }
      }
    }
    if (end == 0) {
      if (f.size() < 15 || f.size() < start + 8 + 1) return;
      end = f.size() - 8;
    }
    if (tcp) s.state = std::string(f[5]);
    std::string joined;
    for (size_t i = start; i < end; i++) {
      if (i > start) joined += ' ';
      joined += f[i];
    }
    size_t colon = joined.rfind(':');
    if (colon != std::string::npos) {
      s.pid = ParseInt(std::string_view(joined).substr(colon + 1)).value_or(0);
      s.process = joined.substr(0, colon);
    } else {
      s.process = std::move(joined);
    }
    out.push_back(std::move(s));
  });
  return out;
}

std::vector<Socket> ParseLsof(std::string_view text) {
  std::vector<Socket> out;
  for (const auto& line : Split(text, "\n")) {
    auto f = Fields(line);
    if (f.size() < 9 || (f[7] != "TCP" && f[7] != "UDP")) continue;
    Socket s;
    s.proto = ToLower(f[7]);
    s.process = f[0];
    s.pid = ParseInt(f[1]).value_or(0);
    s.family = f[4] == "IPv4" ? "4" : f[4] == "IPv6" ? "6" : "";
    std::string_view name = f[8];
    size_t arrow = name.find("->");
    std::tie(s.local, s.port) = SplitHostPort(name.substr(0, arrow));
    if (arrow != std::string_view::npos) {
      std::tie(s.foreign, s.fport) = SplitHostPort(name.substr(arrow + 2));
    } else {
      s.foreign = "*";
      s.fport = "*";
    }
    if (f.size() > 9) {
      std::string_view st = f[9];
      while (!st.empty() && (st.front() == '(' || st.front() == ')')) st.remove_prefix(1);
      while (!st.empty() && (st.back() == '(' || st.back() == ')')) st.remove_suffix(1);
      s.state = std::string(st);
    }
    out.push_back(std::move(s));
  }
  return out;
}

Loaded<std::vector<Proc>> Processes::LoadProcs(const Ctx& ctx) {
  auto r = commands_.Run(ctx, 0s, "/bin/ps", {"-axo", "pid=,ppid=,uid=,lstart=,comm="});
  auto list = ParsePS(r.out);
  if (list.empty()) return Share(std::move(list), r.error);
  return Share(std::move(list));
}

Loaded<std::vector<Proc>> Processes::Procs(const Ctx& ctx) {
  return cache_.Get<std::vector<Proc>>(ctx, "procs", 3s, [&] { return LoadProcs(ctx); });
}

Loaded<std::vector<Socket>> Processes::LoadSockets(const Ctx& ctx) {
  auto ns = commands_.Run(ctx, 0s, "/usr/sbin/netstat", {"-anv"});
  auto list = ParseNetstat(ns.out);
  auto owned = [](const Socket& s) { return s.pid > 0; };
  if (std::any_of(list.begin(), list.end(), owned)) {
    // A table with a pid column but no names: the names come from the process list.
    if (std::none_of(list.begin(), list.end(),
                     [](const Socket& s) { return !s.process.empty(); })) {
      auto procs = Procs(ctx);
      std::unordered_map<int64_t, const Proc*> by_pid;
      for (const auto& p : *procs.value) by_pid.emplace(p.pid, &p);
      for (auto& s : list) {
        if (auto p = by_pid.find(s.pid); p != by_pid.end()) s.process = p->second->name;
      }
    }
    return Share(std::move(list), ns.error);
  }
  // Nothing read, or no socket with its process id: the open-files listing names the owners.
  auto ls = commands_.Run(ctx, 0s, "/usr/sbin/lsof", {"+c", "0", "-nP", "-iTCP", "-iUDP"});
  auto listed = ParseLsof(ls.out);
  if (!listed.empty()) return Share(std::move(listed));
  if (!list.empty()) return Share(std::move(list), ns.error);
  Collection problems;
  problems.Add(ns.error);
  problems.Add(ls.error);
  return Share(std::vector<Socket>{}, problems.error);
}

Loaded<std::vector<Socket>> Processes::Sockets(const Ctx& ctx) {
  return cache_.Get<std::vector<Socket>>(ctx, "sockets", 3s, [&] { return LoadSockets(ctx); });
}

}  // namespace corvane::collect::darwin
