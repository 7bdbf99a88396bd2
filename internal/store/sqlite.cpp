#include "internal/store/sqlite.h"

#include <utility>

#include "internal/store/vfs.h"

namespace corvane::store::sql {

Error DbError(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  std::string text = msg != nullptr ? msg : sqlite3_errstr(rc);
  ErrorCode code = ErrorCode::kOther;
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      code = ErrorCode::kTimeout;
      break;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      code = ErrorCode::kPermission;
      break;
    default:
      break;
  }
  return Error(code, std::move(text));
}

Stmt::~Stmt() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Stmt::Stmt(Stmt&& o) noexcept
    : db_(o.db_), stmt_(o.stmt_), bind_rc_(o.bind_rc_), bind_error_(std::move(o.bind_error_)) {
  o.stmt_ = nullptr;
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
    bind_rc_ = o.bind_rc_;
    bind_error_ = std::move(o.bind_error_);
  }
  return *this;
}

void Stmt::Note(int rc) {
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) {
    bind_rc_ = rc;
    bind_error_ = sqlite3_errmsg(db_);
  }
}

Stmt& Stmt::Bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so callers may pass temporaries.
  Note(sqlite3_bind_text64(stmt_, i, v.empty() ? "" : v.data(), v.size(), SQLITE_TRANSIENT,
                           SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::Bind(int i, int64_t v) {
  Note(sqlite3_bind_int64(stmt_, i, v));
  return *this;
}

Result<bool> Stmt::Step() {
  if (bind_rc_ != SQLITE_OK) return Fail(Error(bind_error_));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(DbError(db_, rc));
}

Status Stmt::Run() {
  for (;;) {
    TRY_ASSIGN(bool row, Step());
    if (!row) return Ok();
  }
}

std::string_view Stmt::Text(int col) const {
  // The blob form gives the stored bytes in place; the text form would copy each value to add
  // a terminating zero.
  const void* p = sqlite3_column_blob(stmt_, col);
  if (p == nullptr) return {};
  return std::string_view(static_cast<const char*>(p),
                          static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

void Stmt::Reset() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_rc_ = SQLITE_OK;
  bind_error_.clear();
}

void Stmt::Rewind() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  bind_rc_ = SQLITE_OK;
  bind_error_.clear();
}

Db::~Db() { Finalize(); }

void Db::Finalize() {
  cache_.clear();  // Statements first: closing a connection with live statements fails.
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<std::unique_ptr<Db>> Db::Open(const std::string& path) {
  auto db = std::make_unique<Db>();
  // No SQLite mutex: the store serialises every use of the connection with its own.
  int rc = sqlite3_open_v2(path.c_str(), &db->db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           GatheringVfs());
  if (rc != SQLITE_OK) {
    Error e = DbError(db->db_, rc);
    db->Finalize();
    return Fail(e);
  }
  sqlite3_extended_result_codes(db->db_, 1);
  return db;
}

Status Db::Close() {
  if (db_ == nullptr) return Ok();
  cache_.clear();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    Error e = DbError(db_, rc);
    sqlite3_close_v2(db_);  // Closes once the last statement is gone.
    db_ = nullptr;
    return Fail(e);
  }
  db_ = nullptr;
  return Ok();
}

Status Db::Exec(const char* sql) {
  if (db_ == nullptr) return Fail("store: database is closed");
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e = DbError(db_, rc);
    if (err != nullptr) {
      e.text = err;
      sqlite3_free(err);
    }
    return Fail(e);
  }
  return Ok();
}

Result<Stmt> Db::PrepareNew(std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return Fail(DbError(db_, rc));
  }
  return Stmt(db_, stmt);
}

Result<Borrowed> Db::Prepare(std::string_view sql) {
  if (db_ == nullptr) return Fail("store: database is closed");
  auto it = cache_.find(std::string(sql));
  if (it == cache_.end()) {
    TRY_ASSIGN(Stmt stmt, PrepareNew(sql, SQLITE_PREPARE_PERSISTENT));
    auto c = std::make_unique<Cached>();
    c->stmt = std::move(stmt);
    it = cache_.emplace(std::string(sql), std::move(c)).first;
  }
  Cached* c = it->second.get();
  if (c->busy) {
    // The same text is already running further up the stack: use a private copy.
    TRY_ASSIGN(Stmt stmt, PrepareNew(sql, 0));
    auto own = std::make_unique<Stmt>(std::move(stmt));
    Stmt* p = own.get();
    return Borrowed(p, nullptr, std::move(own));
  }
  c->busy = true;
  return Borrowed(&c->stmt, &c->busy);
}

Result<std::unique_ptr<Tx>> Tx::Begin(Db* db, bool write) {
  TRY(db->Exec(write ? "BEGIN IMMEDIATE" : "BEGIN"));
  return std::make_unique<Tx>(db);
}

Status Tx::Commit() {
  Status s = db_->Exec("COMMIT");
  if (!s) return s;  // The destructor rolls back what the failed commit left open.
  done_ = true;
  return Ok();
}

Tx::~Tx() {
  if (!done_ && db_->IsOpen() && !sqlite3_get_autocommit(db_->raw())) {
    db_->Exec("ROLLBACK");
  }
}

}  // namespace corvane::store::sql
