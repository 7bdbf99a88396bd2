#pragma once

// The text the reference digest covers, kept whole: one line "key TAB source TAB data hash LF"
// per row in byte order of the key. A changed row costs a copy of its line and the hash of the
// text from that line on, not a walk over every row and a hash of all of them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/store/hash.h"

namespace corvane::store {

class RefDigest {
 public:
  RefDigest();
  ~RefDigest();
  RefDigest(const RefDigest&) = delete;
  RefDigest& operator=(const RefDigest&) = delete;

  // Adds the line of a key greater than every key already there.
  void Append(std::string_view key, std::string_view source, std::string_view data_hash);
  // Sets the line of the key, in key order among the others.
  void Put(std::string_view key, std::string_view source, std::string_view data_hash);
  struct Change {
    std::string_view key, source, data_hash;
  };
  // The same for many keys at once (the last change of a key wins): a few are put one by one,
  // more in one pass over the text.
  void Put(std::vector<Change> changes);
  // SHA-256 (lowercase hexadecimal) of the text.
  std::string Digest();
  std::string_view Text() const { return text_; }

 private:
  // Hash states are kept at every kStep bytes of the text, so that hashing again starts at the
  // last one before the first change.
  static constexpr size_t kStep = 16 * 1024;
  struct Line {
    size_t start;
    size_t key_size;
  };
  std::string_view keyOf(const Line& l) const {
    return std::string_view(text_).substr(l.start, l.key_size);
  }
  size_t endOf(size_t i) const {
    return i + 1 < lines_.size() ? lines_[i + 1].start : text_.size();
  }
  void changedFrom(size_t offset) {
    if (offset < clean_) clean_ = offset;
  }

  std::string text_;
  std::vector<Line> lines_;  // in key order
  // marks_[i] is the state after the first i * kStep bytes; the first marks_used_ are current.
  std::vector<std::unique_ptr<Sha256Stream>> marks_;
  size_t marks_used_ = 1;
  size_t clean_ = 0;  // the text before this offset is the one the marks were taken over
  Sha256Stream work_;
};

}  // namespace corvane::store
