#pragma once

// Pieces shared by the store's source files.

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/timeutil.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"

namespace corvane::store {

inline Result<sql::Borrowed> Prep(const std::unique_ptr<sql::Db>& db, std::string_view text) {
  if (!db) return Fail("store: database is closed");
  return db->Prepare(text);
}

inline Result<std::unique_ptr<sql::Tx>> BeginWrite(const std::unique_ptr<sql::Db>& db) {
  if (!db) return Fail("store: database is closed");
  return sql::Tx::Begin(db.get(), true);
}

// PRAGMA data_version: moves when another connection commits.
inline Result<int64_t> DataVersion(const std::unique_ptr<sql::Db>& db) {
  TRY_ASSIGN(auto v, Prep(db, "PRAGMA data_version"));
  TRY_ASSIGN(bool row, v->Step());
  return row ? v->Int(0) : -1;
}

// A stored time text; one that does not parse is the zero time.
inline Time ParseTs(std::string_view text) {
  auto t = ParseRFC3339(text);
  return t ? *t : Time();
}

}  // namespace corvane::store
