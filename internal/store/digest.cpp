#include "internal/store/digest.h"

#include <algorithm>

namespace corvane::store {

namespace {

std::string LineOf(std::string_view key, std::string_view source, std::string_view data_hash) {
  std::string line;
  line.reserve(key.size() + source.size() + data_hash.size() + 3);
  line.append(key);
  line += '\t';
  line.append(source);
  line += '\t';
  line.append(data_hash);
  line += '\n';
  return line;
}

}  // namespace

RefDigest::RefDigest() { marks_.push_back(std::make_unique<Sha256Stream>()); }

RefDigest::~RefDigest() = default;

void RefDigest::Append(std::string_view key, std::string_view source, std::string_view data_hash) {
  lines_.push_back(Line{text_.size(), key.size()});
  text_ += LineOf(key, source, data_hash);
}

void RefDigest::Put(std::string_view key, std::string_view source, std::string_view data_hash) {
  auto it = std::lower_bound(lines_.begin(), lines_.end(), key,
                             [&](const Line& l, std::string_view k) { return keyOf(l) < k; });
  const std::string line = LineOf(key, source, data_hash);
  const size_t i = static_cast<size_t>(it - lines_.begin());
  if (it != lines_.end() && keyOf(*it) == key) {
    const size_t start = it->start, old_size = endOf(i) - start;
    if (text_.compare(start, old_size, line) == 0) return;
    changedFrom(start);
    text_.replace(start, old_size, line);
    if (line.size() != old_size) {
      for (size_t j = i + 1; j < lines_.size(); ++j) lines_[j].start += line.size() - old_size;
    }
    return;
  }
  const size_t start = it != lines_.end() ? it->start : text_.size();
  changedFrom(start);
  text_.insert(start, line);
  for (size_t j = i; j < lines_.size(); ++j) lines_[j].start += line.size();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i), Line{start, key.size()});
}

void RefDigest::Put(std::vector<Change> changes) {
  if (changes.size() <= 16) {
    for (const Change& c : changes) Put(c.key, c.source, c.data_hash);
    return;
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.key < b.key; });
  std::string text;
  text.reserve(text_.size() + changes.size() * 160);
  std::vector<Line> lines;
  lines.reserve(lines_.size() + changes.size());
  // Copies the old lines [from, to) in one piece.
  auto keep = [&](size_t from, size_t to) {
    if (from == to) return;
    const size_t start = lines_[from].start;
    const size_t shift = text.size() - start;  // modulo arithmetic: the text may have shrunk
    for (size_t j = from; j < to; ++j)
      lines.push_back(Line{lines_[j].start + shift, lines_[j].key_size});
    text.append(text_, start, endOf(to - 1) - start);
  };
  size_t next = 0;  // the first old line not yet copied or replaced
  size_t first_change = text_.size();
  for (size_t c = 0; c < changes.size(); ++c) {
    const Change& ch = changes[c];
    if (c + 1 < changes.size() && changes[c + 1].key == ch.key) continue;  // a later one wins
    auto it =
        std::lower_bound(lines_.begin() + static_cast<std::ptrdiff_t>(next), lines_.end(), ch.key,
                         [&](const Line& l, std::string_view k) { return keyOf(l) < k; });
    const size_t at = static_cast<size_t>(it - lines_.begin());
    keep(next, at);
    if (first_change == text_.size()) first_change = text.size();
    lines.push_back(Line{text.size(), ch.key.size()});
    text += LineOf(ch.key, ch.source, ch.data_hash);
    next = at < lines_.size() && keyOf(lines_[at]) == ch.key ? at + 1 : at;
  }
  keep(next, lines_.size());
  changedFrom(first_change);
  text_ = std::move(text);
  lines_ = std::move(lines);
}

std::string RefDigest::Digest() {
  // The last mark taken over text that has not changed since.
  const size_t from = std::min(clean_ / kStep, marks_used_ - 1);
  work_.CopyFrom(*marks_[from]);
  size_t pos = from * kStep;
  size_t used = from + 1;
  for (; pos + kStep <= text_.size(); pos += kStep) {
    work_.Update(std::string_view(text_).substr(pos, kStep));
    if (used == marks_.size()) marks_.push_back(std::make_unique<Sha256Stream>());
    marks_[used++]->CopyFrom(work_);
  }
  work_.Update(std::string_view(text_).substr(pos));
  marks_used_ = used;
  clean_ = text_.size();
  return work_.FinishHex();
}

}  // namespace corvane::store
