#pragma once

// A thin owner of one SQLite connection and its prepared statements. Values only ever reach
// SQL through bound parameters.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/error.h"

namespace corvane::store::sql {

class Db;

// A prepared statement. Binding errors are kept and reported by the first Step.
class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Stmt();
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters are numbered from 1.
  Stmt& Bind(int i, std::string_view v);
  Stmt& Bind(int i, int64_t v);

  // true when a row is ready, false when the statement is done.
  Result<bool> Step();
  // Steps to the end, ignoring rows.
  Status Run();

  std::string_view Text(int col) const;
  std::string String(int col) const { return std::string(Text(col)); }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

  // Ready for another run with new parameters.
  void Reset();
  // Ready for another run that binds every parameter again: the bound values keep their
  // buffers, so binding the next row's values reuses them.
  void Rewind();

 private:
  void Note(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int bind_rc_ = SQLITE_OK;
  std::string bind_error_;
};

// A statement borrowed from the connection's cache; reset when the borrow ends so that it never
// holds a read snapshot open.
class Borrowed {
 public:
  Borrowed(Stmt* stmt, bool* busy, std::unique_ptr<Stmt> own = nullptr)
      : stmt_(stmt), busy_(busy), own_(std::move(own)) {}
  ~Borrowed() {
    if (stmt_ != nullptr) stmt_->Reset();
    if (busy_ != nullptr) *busy_ = false;
  }
  Borrowed(Borrowed&& o) noexcept : stmt_(o.stmt_), busy_(o.busy_), own_(std::move(o.own_)) {
    o.stmt_ = nullptr;
    o.busy_ = nullptr;
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  Borrowed& operator=(Borrowed&&) = delete;

  Stmt* operator->() const { return stmt_; }
  Stmt& operator*() const { return *stmt_; }

 private:
  Stmt* stmt_;
  bool* busy_;
  std::unique_ptr<Stmt> own_;  // Set when the cached copy was already in use.
};

class Db {
 public:
  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens (creating when missing) a database file read-write.
  static Result<std::unique_ptr<Db>> Open(const std::string& path);

  bool IsOpen() const { return db_ != nullptr; }
  Status Close();

  // Runs statements that take no parameters (schema, pragmas, transaction control).
  Status Exec(const char* sql);
  // A prepared statement for this SQL text, prepared once per connection.
  Result<Borrowed> Prepare(std::string_view sql);
  int64_t Changes() const { return sqlite3_changes64(db_); }
  sqlite3* raw() const { return db_; }

 private:
  struct Cached {
    Stmt stmt;
    bool busy = false;
  };
  Result<Stmt> PrepareNew(std::string_view sql, unsigned flags);
  void Finalize();

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Cached>> cache_;
};

// A transaction that rolls back unless committed.
class Tx {
 public:
  explicit Tx(Db* db) : db_(db) {}
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  // BEGIN IMMEDIATE takes the write lock at once, so that another connection's busy lock is met
  // (and waited for) before any work is done.
  static Result<std::unique_ptr<Tx>> Begin(Db* db, bool write);
  Status Commit();

 private:
  Db* db_;
  bool done_ = false;
};

// The error for a failed call on the connection: SQLite's own message, unchanged.
Error DbError(sqlite3* db, int rc);

}  // namespace corvane::store::sql
