#include "internal/store/store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/crypto.h"
#include "internal/base/fileutil.h"
#include "internal/base/strings.h"
#include "internal/store/digest.h"
#include "internal/store/hash.h"
#include "internal/store/internal.h"
#include "internal/store/items.h"
#include "internal/store/sqlite.h"

namespace corvane::store {

namespace {

// Created at every opening, each only when missing; no foreign key is declared.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS items (
  key TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  category TEXT NOT NULL,
  data TEXT NOT NULL,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS baseline (
  key TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  data TEXT NOT NULL,
  source TEXT NOT NULL,
  added_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS baseline_signature (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  digest TEXT NOT NULL,
  signature TEXT NOT NULL,
  signed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS approvals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_key TEXT NOT NULL,
  alert_id TEXT NOT NULL,
  action TEXT NOT NULL,
  actor TEXT NOT NULL,
  at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS alerts (
  id TEXT PRIMARY KEY,
  rule TEXT NOT NULL,
  level TEXT NOT NULL,
  status TEXT NOT NULL,
  at TEXT NOT NULL,
  nonce TEXT NOT NULL,
  notified INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS alerts_at ON alerts(at);
CREATE TABLE IF NOT EXISTS alert_items (
  alert_id TEXT NOT NULL,
  item_key TEXT NOT NULL,
  rule TEXT NOT NULL,
  at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS alert_items_key ON alert_items(item_key, rule, at);
CREATE TABLE IF NOT EXISTS quarantine (
  id TEXT PRIMARY KEY,
  item_key TEXT NOT NULL,
  alert_id TEXT NOT NULL,
  data TEXT NOT NULL,
  at TEXT NOT NULL,
  restored_at TEXT
);
CREATE TABLE IF NOT EXISTS quarantine_pending (
  id TEXT PRIMARY KEY,
  op TEXT NOT NULL,
  alert_id TEXT NOT NULL,
  actor TEXT NOT NULL,
  data TEXT NOT NULL,
  at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS journal (
  seq INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  kind TEXT NOT NULL,
  data TEXT NOT NULL,
  prev TEXT NOT NULL,
  hash TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS journal_no_update BEFORE UPDATE ON journal
BEGIN
  SELECT RAISE(ABORT, 'journal is append-only');
END;
CREATE TRIGGER IF NOT EXISTS journal_no_delete BEFORE DELETE ON journal
BEGIN
  SELECT RAISE(ABORT, 'journal is append-only');
END;
)sql";

Error Prefixed(const Error& e, std::string_view what) {
  return e.Wrap(fmt::format("store: {}: ", what));
}

// A key failure under the store's name.
Error AsStoreError(const Error& e) {
  constexpr std::string_view kCrypto = "crypto: ";
  std::string_view text = e.text;
  if (text.starts_with(kCrypto)) text.remove_prefix(kCrypto.size());
  return Error(e.code, "store: " + std::string(text));
}

Result<Ed25519Key> KeyFromSeed(std::string_view seed) {
  auto key = Ed25519Key::FromSeed(seed);
  if (!key) return Fail(AsStoreError(key.error()));
  return key;
}

void Cleanse(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// Writes a new key file without ever replacing one: a complete temporary file is linked to the
// final name, which fails when the name exists.
Result<bool> WriteNewKeyFile(const std::string& dir, const std::string& path,
                             std::string_view hex) {
  std::string tmp = dir + "/." + std::string(kKeyFile) + ".tmp-" + RandomHex(6);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(ErrnoError("open " + tmp + ": ", errno));
  auto fail = [&](const std::string& what) {
    Error e = ErrnoError(what + " " + tmp + ": ", errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  };
  if (::fchmod(fd, 0600) != 0) return fail("chmod");
  std::string_view rest = hex;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return fail("sync");
  ::close(fd);
  bool created = true;
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    if (err != EEXIST) return std::unexpected(ErrnoError("link " + path + ": ", err));
    created = false;  // Another process made the key first; use that one.
  }
  ::unlink(tmp.c_str());
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return created;
}

}  // namespace

Error ErrNotFound() { return Error(ErrorCode::kNotFound, std::string(kNotFoundText)); }

bool IsBaselineMismatch(const Error& e) {
  return e.code == ErrorCode::kInvalid && e.text == kBaselineMismatchText;
}

bool IsJournalBroken(const Error& e) {
  return e.code == ErrorCode::kInvalid && e.text.starts_with(kJournalBrokenText);
}

std::string ts(Time t) { return t.UTC().RFC3339Nano(); }

Json ToJSON(const BaselineEntry& e) {
  Json j = Json::object();
  j["item"] = inventory::ToJSON(e.item);
  j["source"] = e.source;
  j["added_at"] = e.added_at.RFC3339Nano();
  return j;
}

Json ToJSON(const Approval& a) {
  Json j = Json::object();
  j["item_key"] = a.item_key;
  j["alert_id"] = a.alert_id;
  j["action"] = a.action;
  j["actor"] = a.actor;
  j["at"] = a.at.RFC3339Nano();
  return j;
}

Json ToJSON(const QuarantineEntry& q) {
  Json j = Json::object();
  j["id"] = q.id;
  j["alert_id"] = q.alert_id;
  j["record"] = inventory::ToJSON(q.record);
  j["at"] = q.at.RFC3339Nano();
  if (q.restored_at) j["restored_at"] = q.restored_at->RFC3339Nano();
  return j;
}

Json ToJSON(const JournalEntry& e) {
  Json j = Json::object();
  j["seq"] = e.seq;
  j["at"] = e.at.RFC3339Nano();
  j["kind"] = e.kind;
  if (auto data = ParseJSON(e.data)) {
    j["data"] = std::move(*data);
  } else {
    j["data"] = e.data;  // Not JSON any more (edited by hand): keep the text.
  }
  j["prev"] = e.prev;
  j["hash"] = e.hash;
  return j;
}

Store::Store(std::unique_ptr<sql::Db> db, Ed25519Key key)
    : db_(std::move(db)), items_(std::make_unique<ItemTable>()), key_(std::move(key)) {}

Store::~Store() {
  std::lock_guard lock(mu_);
  db_.reset();
}

Status Store::Close() {
  std::lock_guard lock(mu_);
  if (!db_) return Ok();
  Status s = db_->Close();
  db_.reset();
  return s;
}

void Store::SetNow(std::function<Time()> now) { now_ = std::move(now); }

Time Store::now() const { return (now_ ? now_() : Time::Now()).UTC(); }

namespace {

// Reads the signing key of the keys folder, or makes one when the file does not exist.
Result<Ed25519Key> LoadOrCreateKey(const std::string& keys_dir) {
  if (auto s = MakeFolders(keys_dir, 0700); !s) return Fail(Prefixed(s.error(), "keys folder"));
  std::string path = keys_dir + "/" + std::string(kKeyFile);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A key file is 64 characters; reading a little more is enough to call a longer one bad.
    auto content = ReadFileBounded(path, {.limit = 4096, .truncate = true});
    if (!content && content.error().code == ErrorCode::kNotExist && attempt == 0) {
      std::string seed(32, '\0');
      if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), 32) != 1) {
        return Fail("store: the secure random source failed");
      }
      std::string hex = HexEncode(seed);
      auto pkey = KeyFromSeed(seed);
      Cleanse(seed);
      if (!pkey) {
        Cleanse(hex);
        return Fail(pkey.error());
      }
      auto created = WriteNewKeyFile(keys_dir, path, hex);
      Cleanse(hex);
      if (!created) return Fail(Prefixed(created.error(), "write signing key"));
      if (*created) return std::move(*pkey);
      continue;  // Lost a race with another opening: read its key.
    }
    if (!content) return Fail(Prefixed(content.error(), "read signing key"));
    std::string text(TrimSpace(*content));
    Cleanse(*content);
    std::optional<std::string> seed = HexDecode(text);
    Cleanse(text);
    if (!seed || seed->size() != 32) {
      if (seed) Cleanse(*seed);
      return Failf(ErrorCode::kInvalid, "store: bad signing key in %s", path);
    }
    auto pkey = KeyFromSeed(*seed);
    Cleanse(*seed);
    if (!pkey) return Fail(pkey.error());
    return std::move(*pkey);
  }
  return Failf("store: cannot read signing key %s", path);
}

Status Pragmas(sql::Db* db) {
  if (int rc = sqlite3_busy_timeout(db->raw(), 5000); rc != SQLITE_OK) {
    return Fail(sql::DbError(db->raw(), rc));
  }
  TRY(db->Exec("PRAGMA journal_mode=WAL"));
  // SQLite's default, stated because the file layer relies on it: every commit syncs the log.
  TRY(db->Exec("PRAGMA synchronous=FULL"));
  TRY(db->Exec("PRAGMA foreign_keys=ON"));
  // Pages are read into SQLite's own bounded cache: a mapping of the file would leave every page
  // ever read resident in the daemon, a footprint that grows with the journal.
  TRY(db->Exec("PRAGMA mmap_size=0"));
  return Ok();
}

Status ApplySchema(sql::Db* db) {
  TRY_ASSIGN(auto tx, sql::Tx::Begin(db, true));
  TRY(db->Exec(kSchema));
  return tx->Commit();
}

}  // namespace

Result<std::unique_ptr<Store>> Store::Open(const std::string& data_dir) {
  if (data_dir.empty()) return Fail(ErrorCode::kInvalid, "store: no data folder given");
  std::string dir = data_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  if (auto s = MakeFolders(dir, 0700); !s) return Fail(Prefixed(s.error(), "data folder"));
  if (::chmod(dir.c_str(), 0700) != 0) {
    return Fail(Prefixed(ErrnoError("chmod " + dir + ": ", errno), "data folder"));
  }

  TRY_ASSIGN(Ed25519Key key, LoadOrCreateKey(dir + "/" + std::string(kKeysFolder)));

  std::string db_path = dir + "/" + std::string(kDatabaseFile);
  auto what = "database " + db_path;
  auto db = sql::Db::Open(db_path);
  if (!db) return Fail(Prefixed(db.error(), what));
  if (auto s = Pragmas(db->get()); !s) return Fail(Prefixed(s.error(), what));
  // One transaction: one sync on a fresh folder instead of one per statement.
  if (auto s = ApplySchema(db->get()); !s) return Fail(Prefixed(s.error(), what + ": schema"));

  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string p = db_path + suffix;
    ::chmod(p.c_str(), 0600);  // Missing companions and failures are fine here.
  }
  return std::unique_ptr<Store>(new Store(std::move(*db), std::move(key)));
}

Result<std::string> Store::Meta(std::string_view key) {
  std::lock_guard lock(mu_);
  return metaLocked(key);
}

Result<std::string> Store::metaLocked(std::string_view key) const {
  TRY_ASSIGN(auto q, Prep(db_, "SELECT value FROM meta WHERE key = ?1"));
  q->Bind(1, key);
  TRY_ASSIGN(bool row, q->Step());
  if (!row) return std::string();
  return q->String(0);
}

Status Store::SetMeta(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(auto q, Prep(db_,
                          "INSERT INTO meta (key, value) VALUES (?1, ?2) "
                          "ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
  q->Bind(1, key).Bind(2, value);
  return q->Run();
}

std::string Store::PublicKey() const { return key_.PublicKey(); }

Result<std::string> Store::Sign(std::string_view message) const {
  auto sig = Ed25519Sign(key_, message);
  if (!sig) return Fail(AsStoreError(sig.error()));
  return sig;
}

}  // namespace corvane::store
