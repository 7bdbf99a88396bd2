// The gathering file layer: what SQLite writes to the log through it is what every reader sees.
#include "internal/store/vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

namespace corvane::store::sql {
namespace {

namespace fs = std::filesystem;

class Conn {
 public:
  Conn(const std::string& path, const char* vfs) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs),
              SQLITE_OK);
  }
  ~Conn() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << (err != nullptr ? err : "");
  }
  // The one value of a query, as text.
  std::string One(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out = t != nullptr ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class GatheringVfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-vfs-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/t.db";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_, path_;
};

// Transactions of every size, rows rewritten in place (frames of one transaction written again),
// a page cache too small for the transaction (pages spilled to the log and read back before the
// commit), and the log checkpointed and restarted along the way: after every commit another
// connection, through the platform's own files, reads exactly what was written, and so does
// the writer itself.
TEST_F(GatheringVfsTest, EveryCommitIsWhatOtherConnectionsRead) {
  Conn w(path_, GatheringVfs());
  w.Exec("PRAGMA journal_mode=WAL");
  w.Exec("PRAGMA synchronous=FULL");
  w.Exec("PRAGMA cache_size=20");
  w.Exec("PRAGMA wal_autocheckpoint=200");
  w.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  Conn r(path_, nullptr);
  std::mt19937 rng(3);
  int rows = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int n = 1 + static_cast<int>(rng() % 150);
    const int width = 50 + static_cast<int>(rng() % 2000);
    w.Exec("BEGIN");
    w.Exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
           std::to_string(n) + ") INSERT INTO t (v) SELECT printf('%." + std::to_string(width) +
           "c', char(65 + x % 26)) FROM c");
    // The same rows again, within the transaction.
    w.Exec("UPDATE t SET v = v || 'x' WHERE k % 7 = " + std::to_string(round % 7));
    // Read back before the commit, through the log the writes went to.
    const std::string inside = w.One("SELECT count(*) || ':' || total(length(v)) FROM t");
    w.Exec("COMMIT");
    rows += n;
    EXPECT_EQ(r.One("SELECT count(*) || ':' || total(length(v)) FROM t"), inside);
    EXPECT_EQ(r.One("SELECT count(*) FROM t"), std::to_string(rows));
    if (round % 15 == 14) w.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  EXPECT_EQ(r.One("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(w.One("PRAGMA integrity_check"), "ok");
}

// A transaction rolled back after its pages went to the log leaves nothing behind, and the
// next commit reads as if it had never been.
TEST_F(GatheringVfsTest, RolledBackPagesAreNeverSeen) {
  Conn w(path_, GatheringVfs());
  w.Exec("PRAGMA journal_mode=WAL");
  w.Exec("PRAGMA cache_size=10");
  w.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  w.Exec("INSERT INTO t (v) VALUES ('kept')");
  w.Exec("BEGIN");
  w.Exec(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 500) "
      "INSERT INTO t (v) SELECT printf('%.2000c', 'z') FROM c");
  w.Exec("ROLLBACK");
  w.Exec("INSERT INTO t (v) VALUES ('after')");
  Conn r(path_, nullptr);
  EXPECT_EQ(r.One("SELECT group_concat(v, ',') FROM t"), "kept,after");
  EXPECT_EQ(r.One("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace corvane::store::sql
