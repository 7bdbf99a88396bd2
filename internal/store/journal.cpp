// The hash-chained journal.

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/store/hash.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace corvane::store {

namespace {

// Hashes the five parts of an entry joined by line feeds. The text is built in buf (kept by the
// caller between entries) and hashed in one update: many small updates cost more than the copy.
void HashEntry(Sha256Stream& h, std::string& buf, std::string_view prev, int64_t seq,
               std::string_view at, std::string_view kind, std::string_view data, char out[64]) {
  char num[24];
  auto [end, ec] = std::to_chars(num, num + sizeof(num), seq);
  (void)ec;  // 24 characters hold every int64.
  buf.clear();
  buf.append(prev).push_back('\n');
  buf.append(num, end).push_back('\n');
  buf.append(at).push_back('\n');
  buf.append(kind).push_back('\n');
  buf.append(data);
  h.Update(buf);
  h.FinishHex(out);
}

Error Broken(int64_t seq) {
  return Error(ErrorCode::kInvalid, fmt::format("{} at entry {}", kJournalBrokenText, seq));
}

}  // namespace

std::string journalHash(std::string_view prev, int64_t seq, std::string_view at,
                        std::string_view kind, std::string_view data) {
  Sha256Stream h;
  std::string buf;
  std::string out(64, '0');
  HashEntry(h, buf, prev, seq, at, kind, data, out.data());
  return out;
}

Status Store::Journal(std::string_view kind, const Json& payload) {
  const std::string data = DumpJSON(payload);
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto tx, BeginWrite(db_));
  int64_t seq = 0;
  std::string prev(kGenesisHash);
  {
    TRY_ASSIGN(auto q, Prep(db_, "SELECT seq, hash FROM journal ORDER BY seq DESC LIMIT 1"));
    TRY_ASSIGN(bool row, q->Step());
    if (row) {
      seq = q->Int(0);
      prev = q->String(1);
    }
  }
  ++seq;
  const std::string at = ts(now());
  const std::string hash = journalHash(prev, seq, at, kind, data);
  {
    TRY_ASSIGN(auto ins, Prep(db_,
                              "INSERT INTO journal (seq, at, kind, data, prev, hash) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    ins->Bind(1, seq).Bind(2, at).Bind(3, kind).Bind(4, data).Bind(5, prev).Bind(6, hash);
    TRY(ins->Run());
  }
  return tx->Commit();
}

Result<std::vector<JournalEntry>> Store::JournalEntries() const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "SELECT seq, at, kind, data, prev, hash FROM journal ORDER BY seq"));
  std::vector<JournalEntry> out;
  for (;;) {
    TRY_ASSIGN(bool row, q->Step());
    if (!row) return out;
    out.push_back(JournalEntry{q->Int(0), ParseTs(q->Text(1)), q->String(2), q->String(3),
                               q->String(4), q->String(5)});
  }
}

namespace {

// Entries read but not yet hashed. The reader (holding the store's mutex and the query) copies
// each entry's hash input into a chunk; workers hash chunks while the reader goes on, so the
// check runs at the speed of the slower of the two instead of their sum.
struct Chunk {
  struct Row {
    int64_t seq;
    size_t offset, length;  // of the hash input in text
    char stored[64];
  };
  size_t first_index = 0;  // position of rows[0] in the whole walk
  std::string text;
  std::vector<Row> rows;
};

class ChainHasher {
 public:
  static constexpr size_t kRows = 2048;

  explicit ChainHasher(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~ChainHasher() { Finish(); }

  // Hands a full chunk over; waits while too many are in flight.
  void Push(std::unique_ptr<Chunk> c) {
    if (workers_.empty()) {
      Hash(*c);
      return;
    }
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < 2 * workers_.size(); });
    queue_.push_back(std::move(c));
    ready_.notify_one();
  }

  // Waits for every chunk; the position of the first entry whose hash does not match, if any.
  std::optional<std::pair<size_t, int64_t>> Finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    ready_.notify_all();
    workers_.clear();  // joins
    return first_bad_;
  }

 private:
  void Work() {
    for (;;) {
      std::unique_ptr<Chunk> c;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        c = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
      }
      Hash(*c);
    }
  }

  void Hash(const Chunk& c) {
    thread_local Sha256Stream h;
    char got[64];
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const auto& r = c.rows[i];
      h.Update(std::string_view(c.text).substr(r.offset, r.length));
      h.FinishHex(got);
      if (std::memcmp(got, r.stored, 64) != 0) {
        std::lock_guard lock(mu_);
        size_t at = c.first_index + i;
        if (!first_bad_ || at < first_bad_->first) first_bad_ = std::make_pair(at, r.seq);
        return;  // later rows of this chunk cannot be first
      }
    }
  }

  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<std::unique_ptr<Chunk>> queue_;             // Guarded by mu_.
  bool done_ = false;                                    // Guarded by mu_.
  std::optional<std::pair<size_t, int64_t>> first_bad_;  // Guarded by mu_.
  std::vector<std::jthread> workers_;
};

}  // namespace

Status Store::VerifyJournal() const {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_, "SELECT seq, at, kind, data, prev, hash FROM journal ORDER BY seq"));
  const unsigned cores = std::thread::hardware_concurrency();
  ChainHasher hasher(std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u));
  // The first entry whose number or previous hash is wrong; the walk stops there.
  std::optional<std::pair<size_t, int64_t>> bad_link;
  Status read_status = Ok();
  char want_prev[64];
  std::memcpy(want_prev, kGenesisHash.data(), 64);
  auto chunk = std::make_unique<Chunk>();
  for (size_t index = 0;; ++index) {
    auto row = q->Step();
    if (!row) {
      read_status = std::unexpected(row.error());
      break;
    }
    if (!*row) break;
    const int64_t seq = q->Int(0);
    const std::string_view prev = q->Text(4);
    const std::string_view stored = q->Text(5);
    if (seq != static_cast<int64_t>(index) + 1 || prev != std::string_view(want_prev, 64) ||
        stored.size() != 64) {
      bad_link = std::make_pair(index, seq);
      break;
    }
    Chunk::Row r;
    r.seq = seq;
    r.offset = chunk->text.size();
    std::memcpy(r.stored, stored.data(), 64);
    char num[24];
    auto [end, ec] = std::to_chars(num, num + sizeof(num), seq);
    (void)ec;  // 24 characters hold every int64.
    std::string& t = chunk->text;
    t.append(prev).push_back('\n');
    t.append(num, end).push_back('\n');
    t.append(q->Text(1)).push_back('\n');
    t.append(q->Text(2)).push_back('\n');
    t.append(q->Text(3));
    r.length = t.size() - r.offset;
    chunk->rows.push_back(r);
    std::memcpy(want_prev, stored.data(), 64);
    if (chunk->rows.size() == ChainHasher::kRows) {
      auto next = std::make_unique<Chunk>();
      next->first_index = index + 1;
      next->text.reserve(chunk->text.size());
      hasher.Push(std::move(chunk));
      chunk = std::move(next);
    }
  }
  if (!chunk->rows.empty()) hasher.Push(std::move(chunk));
  auto bad_hash = hasher.Finish();
  if (!read_status) return read_status;
  std::optional<std::pair<size_t, int64_t>> first = bad_link;
  if (bad_hash && (!first || bad_hash->first < first->first)) first = bad_hash;
  if (first) return Fail(Broken(first->second));
  return Ok();
}

}  // namespace corvane::store
