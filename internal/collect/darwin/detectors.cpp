#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>

#include "internal/base/crypto.h"
#include "internal/base/strings.h"
#include "internal/collect/darwin/secrets.h"
#include "internal/redact/redact.h"

namespace corvane::collect::darwin {

namespace {

std::shared_ptr<const re2::RE2> Compile(const std::string& pattern) {
  re2::RE2::Options o;
  // Bytes, not text: invalid UTF-8 never stops a match and every class here is ASCII.
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return std::make_shared<const re2::RE2>(pattern, o);
}

// How often a byte is met in ordinary text, roughly: the filter anchors a configured prefix on
// its rarest bytes.
int Commonness(unsigned char c) {
  if (c == ' ' ||
      std::string_view("etaoinsrhl").find(static_cast<char>(c)) != std::string_view::npos)
    return 9;
  if (c >= 'a' && c <= 'z') return 6;
  if ((c >= '0' && c <= '9') ||
      std::string_view("_-./:=,\"").find(static_cast<char>(c)) != std::string_view::npos)
    return 5;
  if (c >= 'A' && c <= 'Z') return 3;
  return 2;
}

std::vector<uint8_t> RareOffsets(const std::string& prefix) {
  std::vector<uint8_t> offs;
  size_t reach = std::min<size_t>(prefix.size(), 64);
  for (size_t i = 0; i < reach; i++) offs.push_back(static_cast<uint8_t>(i));
  std::stable_sort(offs.begin(), offs.end(), [&](uint8_t a, uint8_t b) {
    return Commonness(prefix[a]) < Commonness(prefix[b]);
  });
  if (offs.size() > 3) offs.resize(3);
  std::sort(offs.begin(), offs.end());
  return offs;
}

// Thirty-two positions at a time: two SSE2 or NEON registers, or one AVX2 register.
constexpr size_t kBlock = 32;
using V = unsigned char __attribute__((vector_size(kBlock)));
using M = signed char __attribute__((vector_size(kBlock)));

// Up to three bytes of one or more prefixes at their offsets from the prefix's start.
struct Group {
  V splat[3];  // each byte in every lane
  size_t off[3];
  unsigned char byte[3];
};

// From block start j (while j < stop), the first block where every byte of some group sits at
// its place; its lanes go to mask. Answers stop when there is none.
#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
size_t
NextBlock(const Group* groups, size_t count, const char* p, size_t j, size_t stop,
          uint64_t mask[kBlock / 8]) {
  for (; j < stop; j += kBlock) {
    M acc = {};
    for (size_t g = 0; g < count; g++) {
      // Loaded in place: a block is never passed by value, whose registers differ between
      // the two builds of this function.
      const Group& gr = groups[g];
      V a, b, c;
      std::memcpy(&a, p + j + gr.off[0], kBlock);
      std::memcpy(&b, p + j + gr.off[1], kBlock);
      std::memcpy(&c, p + j + gr.off[2], kBlock);
      acc |= (a == gr.splat[0]) & (b == gr.splat[1]) & (c == gr.splat[2]);
    }
    std::memcpy(mask, &acc, kBlock);
    uint64_t any = 0;
    for (size_t w = 0; w < kBlock / 8; w++) any |= mask[w];
    if (any != 0) return j;
  }
  return stop;
}

using V16 = unsigned char __attribute__((vector_size(16)));

// Line feeds in [p, p+n), sixteen bytes at a time.
#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
size_t
CountLines(const char* p, size_t n) {
  size_t count = 0, i = 0;
  while (i + 64 <= n) {
    V16 acc = {};
    // A lane gains at most 4 a round: 63 rounds before it could wrap.
    for (int k = 0; k < 63 && i + 64 <= n; k++, i += 64) {
      V16 a, b, c, d;
      std::memcpy(&a, p + i, 16);
      std::memcpy(&b, p + i + 16, 16);
      std::memcpy(&c, p + i + 32, 16);
      std::memcpy(&d, p + i + 48, 16);
      acc -= (V16)((a == '\n') + (b == '\n') + (c == '\n') + (d == '\n'));
    }
    unsigned char lanes[16];
    std::memcpy(lanes, &acc, sizeof lanes);
    for (unsigned char l : lanes) count += l;
  }
  for (; i < n; i++) count += p[i] == '\n';
  return count;
}

}  // namespace

// Each group is up to three (offset, byte) pairs taken from one or more prefixes (the five
// GitHub prefixes of four bytes share one); a position where every pair of some group holds is
// a candidate, and only candidates are compared with the prefixes themselves.
struct Scanner::Filter {
  std::vector<Group> groups;
  size_t reach = 0;                                 // the farthest anchor offset, plus one
  std::array<std::vector<uint16_t>, 256> by_first;  // detectors by their prefix's first byte

  // Calls on(pos) for every candidate position in order; on answers false to stop.
  template <typename F>
  void Candidates(std::string_view data, F&& on) const {
    const char* p = data.data();
    const size_t n = data.size();
    if (groups.empty()) return;
    size_t j = 0;
    if (n >= reach + kBlock) {
      const size_t stop = n - reach - kBlock + 1;
      uint64_t mask[kBlock / 8];
      while ((j = NextBlock(groups.data(), groups.size(), p, j, stop, mask)) < stop) {
        for (size_t w = 0; w < kBlock / 8; w++) {
          for (uint64_t bits = mask[w]; bits != 0;) {
            // Lanes are all ones or all zeros.
            size_t lane = static_cast<size_t>(__builtin_ctzll(bits)) / 8;
            bits &= ~(uint64_t{0xff} << (lane * 8));
            if (!on(j + w * 8 + lane)) return;
          }
        }
        j += kBlock;
      }
    }
    for (; j < n; j++) {
      for (const auto& g : groups) {
        if (j + g.off[0] < n && j + g.off[1] < n && j + g.off[2] < n &&
            static_cast<unsigned char>(p[j + g.off[0]]) == g.byte[0] &&
            static_cast<unsigned char>(p[j + g.off[1]]) == g.byte[1] &&
            static_cast<unsigned char>(p[j + g.off[2]]) == g.byte[2]) {
          if (!on(j)) return;
          break;
        }
      }
    }
  }

  // Calls hit(detector index) for each detector whose prefix starts at pos.
  template <typename F>
  void Prefixes(const std::vector<Detector>& dets, std::string_view data, size_t pos,
                F&& hit) const {
    for (uint16_t d : by_first[static_cast<unsigned char>(data[pos])]) {
      const std::string& pre = dets[d].prefix;
      if (data.size() - pos >= pre.size() &&
          std::memcmp(data.data() + pos, pre.data(), pre.size()) == 0) {
        hit(d);
      }
    }
  }
};

namespace {

std::shared_ptr<const Scanner::Filter> BuildFilter(
    const std::vector<Scanner::Detector>& dets, const std::vector<std::vector<uint8_t>>& anchors) {
  auto f = std::make_shared<Scanner::Filter>();
  std::set<std::vector<std::pair<uint8_t, unsigned char>>> seen;
  for (size_t d = 0; d < dets.size(); d++) {
    const std::string& pre = dets[d].prefix;
    if (pre.empty() || !dets[d].re->ok()) continue;
    f->by_first[static_cast<unsigned char>(pre[0])].push_back(static_cast<uint16_t>(d));
    std::vector<std::pair<uint8_t, unsigned char>> key;
    for (uint8_t off : anchors[d]) key.emplace_back(off, static_cast<unsigned char>(pre[off]));
    if (!seen.insert(key).second) continue;
    Group g;
    for (size_t k = 0; k < 3; k++) {
      // A prefix of fewer than three anchors repeats its last one.
      auto [off, byte] = key[std::min(k, key.size() - 1)];
      g.splat[k] = V{} + byte;
      g.off[k] = off;
      g.byte[k] = byte;
      f->reach = std::max<size_t>(f->reach, off + 1);
    }
    f->groups.push_back(std::move(g));
  }
  return f;
}

}  // namespace

std::string MaskValue(std::string_view value) {
  size_t i = 0;
  for (int chars = 0; chars < 4 && i < value.size(); chars++) {
    // A byte that starts no well-formed sequence counts as one character.
    uint32_t rune;
    const size_t n = DecodeRune(value, i, &rune);
    i += n == 0 ? 1 : n;
  }
  return std::string(value.substr(0, i)) + "\u2022\u2022\u2022\u2022";
}

Scanner NewScanner(const std::vector<std::string>& prefixes) {
  Scanner s;
  std::vector<std::vector<uint8_t>> anchors;
  for (const redact::TokenDetector& b : redact::TokenDetectors()) {
    s.dets_.push_back({std::string(b.typ), std::string(b.prefix), Compile(std::string(b.pattern))});
    anchors.emplace_back(std::begin(b.anchors), std::end(b.anchors));
  }
  for (const auto& raw : prefixes) {
    std::string p(TrimSpace(raw));
    if (p.size() <= 2) continue;
    s.dets_.push_back(
        {"custom:" + p, p, Compile(re2::RE2::QuoteMeta(p) + "[A-Za-z0-9_-]{16,250}")});
    anchors.push_back(RareOffsets(p));
  }
  s.filter_ = BuildFilter(s.dets_, anchors);
  return s;
}

bool Scanner::Prefilter(std::string_view data) const {
  bool found = false;
  if (!filter_) return false;  // a scanner not made by NewScanner has no detectors
  filter_->Candidates(data, [&](size_t pos) {
    filter_->Prefixes(dets_, data, pos, [&](size_t) { found = true; });
    return !found;
  });
  return found;
}

std::vector<Finding> Scanner::Scan(std::string_view data) const {
  std::vector<Finding> out;
  if (!filter_) return out;
  std::map<std::string, size_t> index;  // type + hash → position in out
  const char* base = data.data();
  const size_t n = data.size();
  // The line of the latest prefix met: [line_start, line_end), numbered line_no; line feeds
  // are counted up to `counted` only, so data without prefixes costs the filter's pass alone.
  size_t counted = 0, line_start = 0, line_end = 0;
  int64_t line_no = 1;
  bool in_line = false;
  // Per detector, the start of the line its pattern last ran on: once per line and detector.
  std::vector<size_t> ran(dets_.size(), SIZE_MAX);
  filter_->Candidates(data, [&](size_t pos) {
    filter_->Prefixes(dets_, data, pos, [&](size_t di) {
      if (!in_line || pos >= line_end) {
        const void* lf = ::memrchr(base + counted, '\n', pos - counted);
        if (lf != nullptr) line_start = static_cast<const char*>(lf) - base + 1;
        line_no += static_cast<int64_t>(CountLines(base + counted, pos - counted));
        counted = pos;
        const void* nl = ::memchr(base + pos, '\n', n - pos);
        line_end = nl ? static_cast<const char*>(nl) - base : n;
        in_line = true;
      }
      if (ran[di] == line_start) return;
      ran[di] = line_start;
      const Detector& d = dets_[di];
      std::string_view line(base + line_start, line_end - line_start);
      re2::StringPiece m;
      size_t at = 0;
      while (at < line.size() && d.re->Match(line, at, line.size(), re2::RE2::UNANCHORED, &m, 1)) {
        std::string_view value(m.data(), m.size());
        const size_t next = static_cast<size_t>(m.data() - line.data()) + m.size();
        if (OpenSSHName(line, next - m.size(), next)) {
          at = next > at ? next : at + 1;
          continue;
        }
        std::string hash = Sha256Hex(value).substr(0, 12);
        auto [it, fresh] = index.try_emplace(d.typ + hash, out.size());
        if (fresh) {
          out.push_back({d.typ, MaskValue(value), hash, line_no, 1});
        } else {
          out[it->second].Count++;
        }
        at = next > at ? next : at + 1;
      }
    });
    return true;
  });
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    return a.Line != b.Line ? a.Line < b.Line : a.Type < b.Type;
  });
  return out;
}

}  // namespace corvane::collect::darwin
