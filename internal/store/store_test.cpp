#include "internal/store/store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "internal/base/crypto.h"
#include "internal/base/fileutil.h"
#include "internal/base/strings.h"
#include "internal/base/tempfolder.h"
#include "internal/inventory/testing.h"
#include "internal/store/digest.h"
#include "internal/store/hash.h"

namespace corvane::store {
namespace {

namespace fs = std::filesystem;
using inventory::Alert;
using inventory::Item;
using ::testing::HasSubstr;
using ::testing::StartsWith;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void WriteText(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string ReadText(const std::string& path) {
  auto r = ReadFile(path);
  EXPECT_TRUE(r.has_value()) << path;
  return r ? *r : std::string();
}

// Runs SQL on a connection of its own, as somebody editing the file by hand would.
void RawExec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << msg;
}

// Rows of a query on a connection of its own, every column as text (NULL as "<null>").
std::vector<std::vector<std::string>> RawQuery(const std::string& db_path, const std::string& sql,
                                               std::string* error = nullptr) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        row.push_back(t ? std::string(reinterpret_cast<const char*>(t),
                                      static_cast<size_t>(sqlite3_column_bytes(st, i)))
                        : "<null>");
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE && error != nullptr) *error = sqlite3_errmsg(db);
  } else if (error != nullptr) {
    *error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::string PublicKeyOfSeed(std::string_view seed) {
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  EXPECT_NE(k, nullptr);
  unsigned char pub[32];
  size_t len = sizeof(pub);
  EVP_PKEY_get_raw_public_key(k, pub, &len);
  EVP_PKEY_free(k);
  return std::string(reinterpret_cast<char*>(pub), len);
}

bool Ed25519Verify(std::string_view pub, std::string_view msg, std::string_view sig) {
  EVP_PKEY* k = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub.data()), pub.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(k);
  return ok;
}

Item MakeItem(std::string key, std::string kind = "launch_daemon") {
  Item it;
  it.kind = std::move(kind);
  it.key = std::move(key);
  it.name = "name of " + it.key;
  it.path = "/Library/LaunchDaemons/" + it.key + ".plist";
  it.signer.status = "signed";
  it.meta = {{"label", it.key}};
  return it;
}

Alert MakeAlert(std::string id, std::string rule, std::string level, Time at,
                std::vector<std::string> item_keys = {}) {
  Alert a = inventory::testing::MakeAlert(std::move(id), "title", "summary");
  a.rule = std::move(rule);
  a.level = std::move(level);
  a.at = at;
  a.nonce = "0123456789abcdef";
  if (!item_keys.empty()) {
    a.items.emplace();
    for (auto& k : item_keys) a.items->push_back(MakeItem(k));
  }
  return a;
}

// A store on a fresh folder with a clock that moves one second per reading.
class StoreTest : public ::testing::Test {
 protected:
  // A fresh folder each time, also when a table test runs SetUp again per case.
  void SetUp() override {
    tmp_.emplace("store");
    dir_ = tmp_->path();
    Reopen();
  }
  void TearDown() override {
    store_.reset();
    tmp_.reset();
  }
  void Reopen() {
    store_.reset();
    auto s = Store::Open(dir_);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store_ = std::move(*s);
    store_->SetNow([this] { return clock_ = clock_.Add(std::chrono::seconds(1)); });
  }
  void CloseStore() { store_.reset(); }
  std::string DbPath() const { return dir_ + "/corvane.db"; }
  std::string KeyPath() const { return dir_ + "/keys/baseline.ed25519"; }

  std::optional<TempFolder> tmp_;
  std::string dir_;
  Time clock_ = Time::Date(2026, 3, 1, 8, 0, 0);
  std::unique_ptr<Store> store_;
};

// ---------------------------------------------------------------- opening, files, key

TEST_F(StoreTest, OpenCreatesFolderKeyAndDatabaseWithTheirModes) {
  EXPECT_EQ(ModeOf(dir_), 0700u);
  EXPECT_EQ(ModeOf(dir_ + "/keys"), 0700u);
  EXPECT_EQ(ModeOf(KeyPath()), 0600u);
  EXPECT_EQ(ModeOf(DbPath()), 0600u);
  std::string hex = ReadText(KeyPath());
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex, ToLower(hex));
  auto seed = HexDecode(hex);
  ASSERT_TRUE(seed.has_value());
  EXPECT_EQ(store_->PublicKey(), PublicKeyOfSeed(*seed));

  auto mode = RawQuery(DbPath(), "PRAGMA journal_mode");
  ASSERT_EQ(mode.size(), 1u);
  EXPECT_EQ(mode[0][0], "wal");
}

TEST_F(StoreTest, OpenCreatesMissingParents) {
  std::string nested = dir_ + "/a/b/data";
  auto s = Store::Open(nested);
  ASSERT_TRUE(s.has_value()) << s.error().text;
  EXPECT_EQ(ModeOf(dir_ + "/a"), 0700u);
  EXPECT_EQ(ModeOf(nested), 0700u);
}

TEST_F(StoreTest, ReopenKeepsRowsKeyAndTightensModes) {
  ASSERT_TRUE(store_->SetMeta("last_scan", "2026-03-01T08:00:00Z"));
  ASSERT_TRUE(store_->Journal("start", Json{{"version", "0.2.5"}}));
  ASSERT_TRUE(store_->SetBaseline({MakeItem("a")}));
  std::string pub = store_->PublicKey();
  std::string key_before = ReadText(KeyPath());
  CloseStore();
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(DbPath().c_str(), 0644), 0);

  Reopen();
  EXPECT_EQ(ModeOf(dir_), 0700u);
  EXPECT_EQ(ModeOf(DbPath()), 0600u);
  EXPECT_EQ(store_->PublicKey(), pub);
  EXPECT_EQ(ReadText(KeyPath()), key_before);
  EXPECT_EQ(store_->Meta("last_scan").value(), "2026-03-01T08:00:00Z");
  EXPECT_EQ(store_->JournalEntries().value().size(), 1u);
  EXPECT_TRUE(store_->VerifyBaseline());
  EXPECT_TRUE(store_->VerifyJournal());
}

TEST_F(StoreTest, KeyFileFormsThatGiveTheSameKey) {
  std::string hex = ReadText(KeyPath());
  std::string pub = store_->PublicKey();
  for (std::string form : {hex + "\n", ToUpper(hex), "  " + hex + "\r\n"}) {
    SCOPED_TRACE(Quote(form));
    CloseStore();
    WriteText(KeyPath(), form);
    Reopen();
    EXPECT_EQ(store_->PublicKey(), pub);
    EXPECT_EQ(ReadText(KeyPath()), form);  // never rewritten
  }
}

TEST_F(StoreTest, BadKeyFilesFailOpenAndAreKept) {
  std::string hex = ReadText(KeyPath());
  CloseStore();
  const std::vector<std::string> bad = {
      hex.substr(0, 62),       hex + "ab",        "",
      hex.substr(0, 63) + "g", hex.substr(0, 32), std::string("\x00\xff\x10garbage", 10),
      std::string(10000, 'a'),
  };
  for (const auto& content : bad) {
    SCOPED_TRACE(Quote(content.substr(0, 80)));
    WriteText(KeyPath(), content);
    auto s = Store::Open(dir_);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text, "store: bad signing key in " + KeyPath());
    EXPECT_EQ(ReadText(KeyPath()), content);
  }
}

TEST_F(StoreTest, OpenFailsClearlyOnBrokenFolders) {
  CloseStore();
  struct Case {
    std::string name;
    std::function<std::string()> prepare;  // returns the folder to open
    std::string want;                      // part of the error text
  };
  const std::vector<Case> cases = {
      {"file where the data folder goes",
       [&] {
         WriteText(dir_ + "/plain", "x");
         return dir_ + "/plain";
       },
       "store: data folder: "},
      {"file in the path of the data folder",
       [&] {
         WriteText(dir_ + "/plain2", "x");
         return dir_ + "/plain2/sub";
       },
       "store: data folder: "},
      {"file where the keys folder goes",
       [&] {
         std::string d = dir_ + "/k";
         fs::create_directories(d);
         WriteText(d + "/keys", "x");
         return d;
       },
       "store: keys folder: "},
      {"folder where the key file goes",
       [&] {
         std::string d = dir_ + "/kf";
         fs::create_directories(d + "/keys/baseline.ed25519");
         return d;
       },
       "store: read signing key: "},
      {"folder where the database goes",
       [&] {
         std::string d = dir_ + "/dbdir";
         fs::create_directories(d + "/corvane.db");
         return d;
       },
       "store: database "},
      {"database that is not SQLite",
       [&] {
         std::string d = dir_ + "/notdb";
         fs::create_directories(d);
         WriteText(d + "/corvane.db", std::string(8192, 'Z'));
         return d;
       },
       "file is not a database"},
      {"truncated database",
       [&] {
         std::string d = dir_ + "/trunc";
         {
           auto s = Store::Open(d);
           EXPECT_TRUE(s.has_value());
           for (int i = 0; i < 50; ++i) (*s)->Journal("start", Json{{"i", i}});
         }
         // Keep the header's first bytes only: not a database any more.
         std::string db = d + "/corvane.db";
         fs::remove(db + "-wal");
         fs::remove(db + "-shm");
         fs::resize_file(db, 50);
         return d;
       },
       "store: database "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Store::Open(c.prepare());
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().text, HasSubstr(c.want));
    EXPECT_THAT(s.error().text, StartsWith("store: "));
  }
}

TEST_F(StoreTest, ClosedStoreAnswersWithAnError) {
  ASSERT_TRUE(store_->Close());
  EXPECT_TRUE(store_->Close());
  auto m = store_->Meta("x");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text, "store: database is closed");
  EXPECT_FALSE(store_->Journal("start", Json::object()));
  EXPECT_FALSE(store_->VerifyBaseline());
}

TEST_F(StoreTest, MetaValues) {
  EXPECT_EQ(store_->Meta("hub_token").value(), "");
  ASSERT_TRUE(store_->SetMeta("hub_token", "one"));
  ASSERT_TRUE(store_->SetMeta("hub_token", "two"));
  EXPECT_EQ(store_->Meta("hub_token").value(), "two");
  ASSERT_TRUE(store_->SetMeta("hub_token", ""));
  EXPECT_EQ(store_->Meta("hub_token").value(), "");
  // A value that looks like SQL is only ever data.
  ASSERT_TRUE(store_->SetMeta("k'; DROP TABLE meta; --", "v'); DELETE FROM meta; --"));
  EXPECT_EQ(store_->Meta("k'; DROP TABLE meta; --").value(), "v'); DELETE FROM meta; --");
  KV& kv = *store_;
  EXPECT_EQ(kv.Meta("hub_token").value(), "");
}

TEST_F(StoreTest, SignIsPureEd25519WithThePublicKey) {
  auto sig = store_->Sign("corvane-export-v1:abc");
  ASSERT_TRUE(sig.has_value());
  ASSERT_EQ(sig->size(), 64u);
  EXPECT_TRUE(Ed25519Verify(store_->PublicKey(), "corvane-export-v1:abc", *sig));
  EXPECT_FALSE(Ed25519Verify(store_->PublicKey(), "corvane-export-v1:abd", *sig));
}

TEST(TimeTextTest, Forms) {
  struct Case {
    Time t;
    std::string want;
  };
  const Case cases[] = {
      {Time::Date(2025, 3, 1, 8, 15, 30), "2025-03-01T08:15:30Z"},
      {Time::Date(2025, 3, 1, 8, 15, 30, 500000000), "2025-03-01T08:15:30.5Z"},
      {Time::Date(2025, 3, 1, 8, 15, 30, 123400000), "2025-03-01T08:15:30.1234Z"},
      {Time::Date(2025, 3, 1, 8, 15, 30, 1).In(7200), "2025-03-01T08:15:30.000000001Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ts(c.t), c.want);
  }
}

// ---------------------------------------------------------------- inventory

TEST_F(StoreTest, ReplaceItemsSkipsEmptyAndRepeatedKeys) {
  Item a1 = MakeItem("A"), b = MakeItem("B"), a2 = MakeItem("A"), empty = MakeItem("");
  a2.name = "second A";
  auto stored = store_->ReplaceItems({a1, b, a2, empty});
  ASSERT_TRUE(stored.has_value()) << stored.error().text;
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0].key, "A");
  EXPECT_EQ((*stored)[0].name, a1.name);
  EXPECT_EQ((*stored)[1].key, "B");
  auto items = store_->Items().value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, a1.name);
  auto cols = RawQuery(DbPath(), "SELECT key, kind, category FROM items ORDER BY key");
  EXPECT_EQ(cols, (std::vector<std::vector<std::string>>{{"A", "launch_daemon", "startup"},
                                                         {"B", "launch_daemon", "startup"}}));
}

TEST_F(StoreTest, ItemsWithKeysGivesWhatItemsGivesForThoseKeys) {
  // A key with a byte that is not UTF-8 is stored as it came, its data with the byte replaced:
  // an item then names itself by the replaced key, as Items() gives it back.
  ASSERT_TRUE(store_->ReplaceItems({MakeItem("a"), MakeItem("b"), MakeItem("odd\xff")}));
  std::map<std::string, Item> all;
  auto items = store_->Items();
  ASSERT_TRUE(items);
  for (auto& it : *items) all[it.key] = it;
  const std::string replaced = "odd\uFFFD";
  ASSERT_TRUE(all.contains(replaced));
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> want;
  } cases[] = {
      {{"b", "a"}, {"b", "a"}},
      {{"gone", "a"}, {"a"}},
      {{replaced, "b"}, {replaced, "b"}},
      {{"odd\xff"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    auto got = store_->ItemsWithKeys(c.keys);
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(got->size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ((*got)[i], all.at(c.want[i]));
  }
}

TEST_F(StoreTest, ReplaceItemsKeepsFirstSeen) {
  Item a = MakeItem("A");
  a.first_seen = Time::Date(2000, 1, 1);  // the caller's value is always replaced
  auto first = store_->ReplaceItems({a}).value();
  Time t1 = first[0].first_seen;
  EXPECT_NE(t1, Time::Date(2000, 1, 1));
  EXPECT_FALSE(t1.IsZero());

  auto second = store_->ReplaceItems({a, MakeItem("B")}).value();
  EXPECT_EQ(second[0].first_seen, t1);
  EXPECT_GT(second[1].first_seen, t1);
  EXPECT_EQ(store_->Items().value()[0].first_seen, t1);

  // Gone for one scan: the next appearance is new.
  ASSERT_TRUE(store_->ReplaceItems({MakeItem("B")}));
  auto fourth = store_->ReplaceItems({a}).value();
  EXPECT_GT(fourth[0].first_seen, t1);

  // A first-seen text that does not parse counts as never seen.
  RawExec(DbPath(), "UPDATE items SET first_seen = 'garbage'");
  auto fifth = store_->ReplaceItems({a}).value();
  EXPECT_GT(fifth[0].first_seen, fourth[0].first_seen);

  auto none = store_->ReplaceItems({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(store_->Items().value().empty());
}

// A store told which items have not changed writes the rows a store told nothing writes, also
// when another connection edited the table in between, when the table was emptied and when the
// hints come from an older call.
TEST_F(StoreTest, ReplaceItemsToldWhatIsUnchangedWritesTheSameRows) {
  TempFolder other_dir("store-plain");
  auto plain = std::move(Store::Open(other_dir.path()).value());
  Time plain_clock = clock_;
  plain->SetNow([&] { return plain_clock = plain_clock.Add(std::chrono::seconds(1)); });
  const std::string plain_db = other_dir.path() + "/corvane.db";

  // The hints a scan gives: items equal, first-seen time aside, to those last returned.
  using Returned = std::map<std::string, Item>;
  Returned returned;
  uint64_t generation = 0;
  auto hints_for = [](const std::vector<Item>& items, uint64_t gen, const Returned& returned) {
    Store::ItemHints h{gen, {}};
    for (const Item& it : items) {
      auto r = returned.find(it.key);
      Item same = it;
      if (r != returned.end()) same.first_seen = r->second.first_seen;
      h.unchanged.push_back(r != returned.end() && r->second == same);
    }
    return h;
  };
  const std::string rows_sql =
      "SELECT key, kind, category, data, first_seen, last_seen FROM items ORDER BY key";
  // With older set, the hints are those of that earlier call.
  auto replace = [&](const std::vector<Item>& items,
                     const std::pair<uint64_t, Returned>* older = nullptr) {
    std::set<std::string> before;
    for (const auto& row : RawQuery(plain_db, "SELECT key FROM items")) before.insert(row[0]);
    auto want = plain->ReplaceItems(items).value();
    auto got = store_
                   ->ReplaceItems(items, older ? hints_for(items, older->first, older->second)
                                               : hints_for(items, generation, returned))
                   .value();
    EXPECT_EQ(got.items, want);
    std::vector<std::string> fresh;
    for (const Item& it : want) {
      if (!before.contains(it.key)) fresh.push_back(it.key);
    }
    EXPECT_EQ(got.new_keys, fresh);
    std::vector<uint32_t> positions;
    std::set<std::string> kept;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].key.empty() && kept.insert(items[i].key).second) {
        positions.push_back(static_cast<uint32_t>(i));
      }
    }
    EXPECT_EQ(got.positions, positions);
    EXPECT_EQ(RawQuery(DbPath(), rows_sql), RawQuery(plain_db, rows_sql));
    returned.clear();
    for (const Item& it : got.items) returned.emplace(it.key, it);
    generation = got.generation;
  };
  auto both = [&](const std::string& sql) {
    RawExec(DbPath(), sql);
    RawExec(plain_db, sql);
  };

  std::vector<Item> scan;
  for (const char* k : {"a", "b", "c", "d", "e"}) scan.push_back(MakeItem(k));
  scan.push_back(MakeItem("a", "launch_agent"));  // a repeated key: the first wins
  scan.push_back(MakeItem(""));
  {
    SCOPED_TRACE("first");
    replace(scan);
  }
  {
    SCOPED_TRACE("unchanged");
    replace(scan);
  }
  scan[1].name = "b renamed";
  scan.erase(scan.begin() + 4);  // e goes
  scan.push_back(MakeItem("f", "kext"));
  {
    SCOPED_TRACE("changed, gone and new");
    replace(scan);
  }
  both(
      "UPDATE items SET data = '{}' WHERE key = 'a'; "
      "UPDATE items SET first_seen = '2020-01-01T00:00:00Z' WHERE key = 'c'; "
      "UPDATE items SET first_seen = '2020-01-01T02:00:00+02:00' WHERE key = 'b'; "
      "UPDATE items SET first_seen = 'garbage' WHERE key = 'f'; "
      "DELETE FROM items WHERE key = 'd'; "
      "INSERT INTO items VALUES ('zz', 'kext', 'drivers', '{}', 'x', 'y')");
  {
    SCOPED_TRACE("after another connection");
    replace(scan);
  }
  {
    SCOPED_TRACE("the scan after");
    replace(scan);
  }
  {
    SCOPED_TRACE("hints of an older call");
    const std::pair<uint64_t, Returned> older{generation, returned};
    std::vector<Item> changed = scan;
    changed[2].name = "c renamed";
    replace(changed);
    replace(scan, &older);
  }
  {
    SCOPED_TRACE("most gone, then back");
    replace({MakeItem("f", "kext")});
    replace(scan);
    replace(scan);
  }
}

// Most keys come back: their rows are rewritten where they are and the gone ones leave; the
// table reads as one written afresh.
TEST_F(StoreTest, ReplaceItemsWithFewChangesLeavesTheRowsOfAFreshTable) {
  std::vector<Item> scan;
  for (int i = 0; i < 8; ++i) scan.push_back(MakeItem("k" + std::to_string(i)));
  auto first = store_->ReplaceItems(scan).value();
  scan.erase(scan.begin());  // k0 goes
  scan[2].kind = "launch_agent";
  scan[2].name = "k3 renamed";
  scan.push_back(MakeItem("new", "kext"));
  auto second = store_->ReplaceItems(scan).value();
  ASSERT_EQ(second.size(), 8u);
  const std::string now = ts(second.back().first_seen);
  std::vector<std::vector<std::string>> want;
  for (const Item& it : second) {
    want.push_back({it.key, it.kind, std::string(inventory::CategoryOf(it.kind)),
                    inventory::EncodeItem(it), ts(it.first_seen), now});
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(RawQuery(DbPath(),
                     "SELECT key, kind, category, data, first_seen, last_seen "
                     "FROM items ORDER BY key"),
            want);
  for (size_t i = 0; i + 1 < second.size(); ++i) {
    EXPECT_EQ(second[i].first_seen, first[i + 1].first_seen) << second[i].key;
  }
  EXPECT_GT(second.back().first_seen, first.back().first_seen);
  EXPECT_EQ(second[2].name, "k3 renamed");
}

TEST_F(StoreTest, ItemsAreInByteOrderOfKey) {
  ASSERT_TRUE(store_->ReplaceItems({MakeItem("b"), MakeItem("B"), MakeItem("a"), MakeItem("é")}));
  std::vector<std::string> keys;
  auto items = store_->Items().value();
  for (const auto& it : items) keys.push_back(it.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "é"}));
}

TEST_F(StoreTest, UndecodableRowFailsTheListing) {
  ASSERT_TRUE(store_->ReplaceItems({MakeItem("A")}));
  ASSERT_TRUE(store_->SetBaseline({MakeItem("A")}));
  CloseStore();
  RawExec(DbPath(), "UPDATE items SET data = '{not json'; UPDATE baseline SET data = '[1]'");
  Reopen();
  EXPECT_FALSE(store_->Items().has_value());
  EXPECT_FALSE(store_->BaselineEntries().has_value());
  EXPECT_FALSE(store_->Baseline().has_value());
}

// ---------------------------------------------------------------- reference

TEST_F(StoreTest, EmptyStoreHasNoReference) {
  EXPECT_FALSE(store_->HasBaseline().value());
  EXPECT_TRUE(store_->BaselineAt().value().IsZero());
  EXPECT_TRUE(store_->VerifyBaseline());
}

TEST_F(StoreTest, SetBaselineEmptyIsASignedReference) {
  ASSERT_TRUE(store_->SetBaseline({}));
  EXPECT_TRUE(store_->HasBaseline().value());
  EXPECT_FALSE(store_->BaselineAt().value().IsZero());
  EXPECT_TRUE(store_->VerifyBaseline());
  auto sig = RawQuery(DbPath(), "SELECT digest FROM baseline_signature");
  EXPECT_EQ(sig[0][0], Sha256Hex(""));
}

TEST_F(StoreTest, SetBaselineReplacesAndLaterDuplicateWins) {
  ASSERT_TRUE(store_->SetBaseline({MakeItem("old")}));
  Item b1 = MakeItem("b"), b2 = MakeItem("b");
  b2.name = "later";
  ASSERT_TRUE(store_->SetBaseline({b1, MakeItem("a"), b2}));
  auto entries = store_->BaselineEntries().value();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].item.key, "a");
  EXPECT_EQ(entries[1].item.name, "later");
  EXPECT_EQ(entries[1].source, "baseline");
  EXPECT_EQ(entries[0].added_at, entries[1].added_at);
  auto map = store_->Baseline().value();
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("b").name, "later");
  EXPECT_TRUE(store_->VerifyBaseline());
}

TEST_F(StoreTest, AddToBaselineCreatesAndReplacesRows) {
  ASSERT_TRUE(store_->AddToBaseline("approved", MakeItem("x")));
  EXPECT_TRUE(store_->HasBaseline().value());
  EXPECT_TRUE(store_->VerifyBaseline());
  Time first_at = store_->BaselineEntries().value()[0].added_at;
  Time first_signed = store_->BaselineAt().value();

  Item x2 = MakeItem("x");
  x2.sha256 = std::string(64, 'e');
  ASSERT_TRUE(store_->AddToBaseline("update", x2));
  auto entries = store_->BaselineEntries().value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].item.sha256, x2.sha256);
  EXPECT_EQ(entries[0].source, "update");
  EXPECT_GT(entries[0].added_at, first_at);
  EXPECT_GT(store_->BaselineAt().value(), first_signed);
  EXPECT_TRUE(store_->VerifyBaseline());
}

// The shared reference is handed out again only while nothing changed, whoever wrote.
TEST_F(StoreTest, SharedBaselineFollowsEveryChange) {
  Item b2 = MakeItem("b");
  b2.sha256 = std::string(64, 'e');
  struct Step {
    std::string name;
    std::function<void()> change;  // empty: nothing changes
  };
  const std::vector<Step> steps = {
      {"set",
       [&] {
         ASSERT_TRUE(store_->SetBaseline({MakeItem("a"), MakeItem("b")}));
       }},
      {"nothing", nullptr},
      {"add one", [&] { ASSERT_TRUE(store_->AddToBaseline("approved", MakeItem("c"))); }},
      {"add many",
       [&] {
         ASSERT_TRUE(store_->AddManyToBaseline("update", {b2, MakeItem("d")}));
       }},
      {"nothing again", nullptr},
      {"another connection",
       [&] {
         RawExec(DbPath(),
                 "UPDATE baseline SET data = replace(data, 'name of a', 'A') "
                 "WHERE key = 'a'");
       }},
      {"set smaller", [&] { ASSERT_TRUE(store_->SetBaseline({MakeItem("a")})); }},
  };
  std::shared_ptr<const std::map<std::string, Item>> last;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.change) step.change();
    auto shared = store_->SharedBaseline();
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(**shared, store_->Baseline().value());
    if (!step.change) {
      EXPECT_EQ(shared->get(), last.get());
    } else {
      EXPECT_NE(shared->get(), last.get());
    }
    last = *shared;
  }
}

// A caller holding the shared reference keeps it as it was through a change; once nobody holds
// it, the change lands in the map itself and the next caller sees it.
TEST_F(StoreTest, SharedBaselineHeldThroughAChangeStaysAsItWas) {
  ASSERT_TRUE(store_->SetBaseline({MakeItem("a"), MakeItem("b")}));
  auto held = store_->SharedBaseline().value();
  const std::map<std::string, Item> before = *held;
  Item b2 = MakeItem("b");
  b2.sha256 = std::string(64, 'e');
  ASSERT_TRUE(store_->AddManyToBaseline("update", {b2, MakeItem("c")}));
  EXPECT_EQ(*held, before);
  auto now = store_->SharedBaseline().value();
  EXPECT_EQ(*now, store_->Baseline().value());
  ASSERT_EQ(now->size(), 3u);
  EXPECT_EQ(now->at("b"), b2);
  held.reset();
  now.reset();
  ASSERT_TRUE(store_->AddToBaseline("approved", MakeItem("d")));
  now = store_->SharedBaseline().value();
  EXPECT_EQ(*now, store_->Baseline().value());
  EXPECT_EQ(now->size(), 4u);
  std::vector<std::string> keys;
  const std::vector<BaselineEntry> entries = store_->BaselineEntries().value();
  for (const auto& e : entries) keys.push_back(e.item.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(store_->VerifyBaseline());
}

// Rows edited by hand so that their data names another row's key read as the file holds them:
// each entry with its own row's item, the map with the later row of each item key; and a
// change after that is signed over the file.
TEST_F(StoreTest, RowsNamingAnotherKeyReadAsTheFileHoldsThem) {
  ASSERT_TRUE(store_->SetBaseline({MakeItem("a"), MakeItem("b"), MakeItem("c"), MakeItem("d")}));
  (void)store_->SharedBaseline().value();  // kept before the edit
  // Row a names b (the later row b wins the map), row d names c (it wins over row c).
  RawExec(DbPath(),
          "UPDATE baseline SET data = replace((SELECT data FROM baseline WHERE key = 'c'), "
          "'name of c', 'd as c') WHERE key = 'd'; "
          "UPDATE baseline SET data = (SELECT data FROM baseline WHERE key = 'b') "
          "WHERE key = 'a'");
  auto check = [&] {
    std::vector<BaselineEntry> entries;
    std::map<std::string, Item> map;
    for (const auto& row :
         RawQuery(DbPath(), "SELECT key, data, source, added_at FROM baseline ORDER BY key")) {
      Item item = inventory::ParseItem(row[1]).value();
      entries.push_back({item, row[2], ParseRFC3339(row[3]).value()});
      map.insert_or_assign(item.key, item);
    }
    EXPECT_EQ(store_->BaselineEntries().value(), entries);
    EXPECT_EQ(store_->Baseline().value(), map);
    EXPECT_EQ(*store_->SharedBaseline().value(), map);
  };
  {
    SCOPED_TRACE("edited");
    check();
    EXPECT_EQ(store_->Baseline().value().at("c").name, "d as c");
  }
  ASSERT_TRUE(store_->AddManyToBaseline("update", {MakeItem("b"), MakeItem("e")}));
  {
    SCOPED_TRACE("changed after");
    check();
  }
  EXPECT_TRUE(store_->VerifyBaseline());
}

// The kept digest text against the lines written out again and hashed whole, through
// replaced lines of the same and of other lengths and new keys before, among and after the
// others, over a text of many hash steps.
TEST(RefDigestTest, MatchesTheWholeTextHashedAgain) {
  std::mt19937 rng(15);
  std::map<std::string, std::string> want;  // key -> line
  RefDigest digest;
  auto hash_of = [](int n) { return std::string(64, static_cast<char>('a' + n % 6)); };
  for (int i = 0; i < 1500; ++i) {
    std::string key = fmt::format("launch_daemon:/Library/LaunchDaemons/k{:05}.plist", i * 2);
    digest.Append(key, "baseline", hash_of(i));
    want[key] = key + "\tbaseline\t" + hash_of(i) + "\n";
  }
  const char* sources[] = {"baseline", "approved", "update"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    int n = static_cast<int>(rng() % 3200);  // odd numbers are new keys
    std::string key = fmt::format("launch_daemon:/Library/LaunchDaemons/k{:05}.plist", n);
    if (round % 50 == 0) key = round % 100 ? "a first key" : "zz a last key";
    const char* source = sources[rng() % 3];
    if (round % 7 == 3) {
      // A batch, one pass over the text beyond a few changes; repeated keys, the last wins.
      std::vector<std::string> keys;
      for (size_t j = 0, n = round % 2 ? 40 : 5; j < n; ++j) {
        keys.push_back(
            fmt::format("launch_daemon:/Library/LaunchDaemons/k{:05}.plist", rng() % 3200));
      }
      keys.push_back(keys.front());
      keys.push_back(key);
      std::vector<std::string> hashes;
      for (size_t j = 0; j < keys.size(); ++j) hashes.push_back(hash_of(round + int(j)));
      std::vector<RefDigest::Change> batch;
      for (size_t j = 0; j < keys.size(); ++j) {
        batch.push_back({keys[j], sources[(j + round) % 3], hashes[j]});
      }
      digest.Put(batch);
      for (const auto& c : batch) {
        want[std::string(c.key)] = std::string(c.key) + "\t" + std::string(c.source) + "\t" +
                                   std::string(c.data_hash) + "\n";
      }
    } else {
      digest.Put(key, source, hash_of(round));
      want[key] = key + "\t" + source + "\t" + hash_of(round) + "\n";
    }
    if (rng() % 4 == 0) continue;  // several changes between two digests
    std::string text;
    for (const auto& [k, line] : want) text += line;
    ASSERT_EQ(digest.Text(), text);
    Sha256Stream whole;
    whole.Update(text);
    ASSERT_EQ(digest.Digest(), whole.FinishHex());
  }
}

// A large reference changed a row at a time and in batches stays signed over its rows on disk.
TEST_F(StoreTest, ManyChangesToALargeReferenceStayVerified) {
  std::vector<Item> items;
  for (int i = 0; i < 600; ++i) items.push_back(MakeItem(fmt::format("k{:04}", i * 2)));
  ASSERT_TRUE(store_->SetBaseline(items));
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Item it = MakeItem(fmt::format("k{:04}", rng() % 1300));
    it.sha256 = std::string(64, static_cast<char>('a' + round % 6));
    if (round % 10 == 9) {
      std::vector<Item> batch;
      for (int j = 0; j < (round % 20 == 9 ? 30 : 3); ++j) {
        batch.push_back(MakeItem(fmt::format("k{:04}", rng() % 1300)));
      }
      ASSERT_TRUE(store_->AddManyToBaseline("update", batch));
    } else {
      ASSERT_TRUE(store_->AddToBaseline(round % 2 ? "approved" : "update", it));
    }
    ASSERT_TRUE(store_->VerifyBaseline());
  }
  // Another connection's rows are read again before the next change is signed.
  {
    auto other = Store::Open(dir_);
    ASSERT_TRUE(other.has_value()) << other.error().text;
    ASSERT_TRUE((*other)->AddToBaseline("approved", MakeItem("k0001")));
  }
  ASSERT_TRUE(store_->AddToBaseline("approved", MakeItem("k0003")));
  EXPECT_TRUE(store_->VerifyBaseline());
  EXPECT_EQ(store_->Baseline().value().count("k0001"), 1u);
}

TEST_F(StoreTest, DigestDoesNotDependOnWriteOrder) {
  ASSERT_TRUE(store_->SetBaseline({MakeItem("a"), MakeItem("b"), MakeItem("c")}));
  auto d1 = RawQuery(DbPath(), "SELECT digest FROM baseline_signature")[0][0];
  ASSERT_TRUE(store_->SetBaseline({MakeItem("c"), MakeItem("a"), MakeItem("b")}));
  auto d2 = RawQuery(DbPath(), "SELECT digest FROM baseline_signature")[0][0];
  EXPECT_EQ(d1, d2);
}

// Recomputes the digest and checks the signature from the raw rows and the key file alone.
TEST_F(StoreTest, DigestAndSignatureRecomputeFromRawRows) {
  Item weird = MakeItem("ключ/with spaces");
  weird.meta = {{"note", "tab\tand \"quotes\""}};
  ASSERT_TRUE(store_->SetBaseline({MakeItem("b"), weird, MakeItem("a")}));
  ASSERT_TRUE(store_->AddToBaseline("approved", MakeItem("c")));
  CloseStore();

  std::string lines;
  // Byte order of the key, done here rather than by SQL.
  auto rows = RawQuery(DbPath(), "SELECT key, source, data FROM baseline");
  std::sort(rows.begin(), rows.end());
  for (const auto& r : rows) lines += r[0] + "\t" + r[1] + "\t" + Sha256Hex(r[2]) + "\n";
  std::string digest = Sha256Hex(lines);

  auto sig = RawQuery(DbPath(), "SELECT id, digest, signature FROM baseline_signature");
  ASSERT_EQ(sig.size(), 1u);
  EXPECT_EQ(sig[0][0], "1");
  EXPECT_EQ(sig[0][1], digest);
  ASSERT_EQ(sig[0][2].size(), 128u);
  auto seed = HexDecode(ReadText(KeyPath()));
  ASSERT_TRUE(seed.has_value());
  EXPECT_TRUE(Ed25519Verify(PublicKeyOfSeed(*seed), "corvane-baseline-v1:" + digest,
                            HexDecode(sig[0][2]).value()));
}

TEST_F(StoreTest, TamperedReferenceIsDetected) {
  const std::string digest_of_x = std::string(64, 'f');
  struct Case {
    std::string name;
    std::string sql;  // empty: replace the key file instead
  };
  const std::vector<Case> cases = {
      {"one byte of data",
       "UPDATE baseline SET data = replace(data, 'name of a', 'name of A') "
       "WHERE key = 'a'"},
      {"source", "UPDATE baseline SET source = 'approved' WHERE key = 'a'"},
      {"key", "UPDATE baseline SET key = 'a2' WHERE key = 'a'"},
      {"deleted row", "DELETE FROM baseline WHERE key = 'b'"},
      {"added row", "INSERT INTO baseline VALUES ('z', 'launch_daemon', '{}', 'baseline', '2026')"},
      {"stored digest", "UPDATE baseline_signature SET digest = '" + digest_of_x + "'"},
      {"one byte of signature",
       "UPDATE baseline_signature SET signature = (CASE substr(signature, 1, 1) WHEN 'a' THEN 'b' "
       "ELSE 'a' END) || substr(signature, 2)"},
      {"signature not hex",
       "UPDATE baseline_signature SET signature = 'zz' || substr(signature, 3)"},
      {"signature cut short", "UPDATE baseline_signature SET signature = substr(signature, 3)"},
      {"signature row deleted", "DELETE FROM baseline_signature"},
      {"another key file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reopen();
    ASSERT_TRUE(store_->SetBaseline({MakeItem("a"), MakeItem("b")}));
    ASSERT_TRUE(store_->VerifyBaseline());
    CloseStore();
    if (c.sql.empty()) {
      fs::remove(KeyPath());
    } else {
      RawExec(DbPath(), c.sql);
    }
    Reopen();
    auto v = store_->VerifyBaseline();
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text, "store: baseline signature does not match");
    EXPECT_TRUE(IsBaselineMismatch(v.error()));
    // A fresh signature makes it whole again.
    ASSERT_TRUE(store_->SetBaseline({MakeItem("a")}));
    EXPECT_TRUE(store_->VerifyBaseline());
  }
}

TEST_F(StoreTest, ReferenceRemovedEntirelyIsNoReference) {
  ASSERT_TRUE(store_->SetBaseline({MakeItem("a")}));
  CloseStore();
  RawExec(DbPath(), "DELETE FROM baseline; DELETE FROM baseline_signature;");
  Reopen();
  EXPECT_TRUE(store_->VerifyBaseline());
  EXPECT_FALSE(store_->HasBaseline().value());
}

TEST_F(StoreTest, FailedReferenceWriteLeavesEverythingAsItWas) {
  ASSERT_TRUE(store_->SetBaseline({MakeItem("a")}));
  auto before = RawQuery(DbPath(), "SELECT * FROM baseline_signature");
  // Make the signature row refuse writes so the re-signing step fails inside the transaction.
  RawExec(DbPath(),
          "CREATE TRIGGER no_sig BEFORE UPDATE ON baseline_signature BEGIN "
          "SELECT RAISE(ABORT, 'signature frozen'); END;");
  auto s = store_->SetBaseline({MakeItem("b")});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text, "signature frozen");
  auto a = store_->AddToBaseline("approved", MakeItem("c"));
  ASSERT_FALSE(a.has_value());
  auto entries = store_->BaselineEntries().value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].item.key, "a");
  EXPECT_EQ(RawQuery(DbPath(), "SELECT * FROM baseline_signature"), before);
  EXPECT_TRUE(store_->VerifyBaseline());
}

// ---------------------------------------------------------------- alerts

TEST_F(StoreTest, SaveAlertTwiceUpdatesButKeepsFirstItemsAndNotified) {
  Time at = Time::Date(2026, 3, 1, 9, 0, 0);
  Alert a = MakeAlert("aaaa000000000001", "ID1", "alert", at, {"k1", "k2"});
  ASSERT_TRUE(store_->SaveAlertWithRules(a, {{"k1", "ID3"}, {"k2", ""}}));
  ASSERT_TRUE(store_->MarkNotified(a.id));
  ASSERT_TRUE(store_->MarkNotified("unknown"));

  a.status = "watch";
  a.items->push_back(MakeItem("k3"));
  ASSERT_TRUE(store_->SaveAlert(a));
  auto rows = RawQuery(DbPath(),
                       "SELECT status, notified, json_extract(data, '$.status') "
                       "FROM alerts");
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"watch", "1", "watch"}}));
  auto items = RawQuery(DbPath(),
                        "SELECT alert_id, item_key, rule, at FROM alert_items "
                        "ORDER BY item_key");
  EXPECT_EQ(items,
            (std::vector<std::vector<std::string>>{{a.id, "k1", "ID3", "2026-03-01T09:00:00Z"},
                                                   {a.id, "k2", "ID1", "2026-03-01T09:00:00Z"}}));
  EXPECT_EQ(store_->AlertByID(a.id).value(), a);
}

TEST_F(StoreTest, AlertWithoutItemsWritesNoAlertItems) {
  ASSERT_TRUE(store_->SaveAlert(MakeAlert("x", "ID20", "alarm", clock_)));
  EXPECT_TRUE(RawQuery(DbPath(), "SELECT * FROM alert_items").empty());
  auto got = store_->AlertByID("x").value();
  EXPECT_FALSE(got.items.has_value());
}

TEST_F(StoreTest, UnknownAlertIsNotFound) {
  auto a = store_->AlertByID("nope");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().text, "store: not found");
  EXPECT_TRUE(IsNotFound(a.error()));
  auto s = store_->SetAlertStatus("nope", "approved");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(IsNotFound(s.error()));
  EXPECT_TRUE(RawQuery(DbPath(), "SELECT * FROM alerts").empty());
}

TEST_F(StoreTest, AlertListingsOrderLimitAndStatus) {
  Time t0 = Time::Date(2026, 3, 1, 9, 0, 0);
  // Same time for b and c: id descending breaks the tie.
  ASSERT_TRUE(store_->SaveAlert(MakeAlert("a", "ID1", "alert", t0)));
  ASSERT_TRUE(store_->SaveAlert(MakeAlert("b", "ID1", "alarm", t0.Add(std::chrono::seconds(5)))));
  ASSERT_TRUE(store_->SaveAlert(MakeAlert("c", "ID2", "summary", t0.Add(std::chrono::seconds(5)))));
  Alert d = MakeAlert("d", "ID1", "alert", t0.Add(std::chrono::milliseconds(500)));
  d.status = "approved";
  ASSERT_TRUE(store_->SaveAlert(d));

  auto ids = [](const Result<std::vector<Alert>>& r) {
    std::vector<std::string> out;
    EXPECT_TRUE(r.has_value());
    if (r) {
      for (const auto& a : *r) out.push_back(a.id);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(store_->Alerts("", 0)), (V{"c", "b", "d", "a"}));
  EXPECT_EQ(ids(store_->Alerts("", -1)), (V{"c", "b", "d", "a"}));
  EXPECT_EQ(ids(store_->Alerts("", 2)), (V{"c", "b"}));
  EXPECT_EQ(ids(store_->Alerts("open", 0)), (V{"c", "b", "a"}));
  EXPECT_EQ(ids(store_->Alerts("approved", 500)), (V{"d"}));
  EXPECT_EQ(ids(store_->Alerts("stopped", 500)), V{});
  EXPECT_EQ(ids(store_->AlertsSince(t0.Add(std::chrono::milliseconds(500)))), (V{"c", "b", "d"}));
  EXPECT_EQ(ids(store_->AlertsSince(t0.Add(std::chrono::seconds(6)))), V{});

  // Within one second the texts are not in byte order ("…:00Z" > "…:00.5Z"); time order wins,
  // also at the edge of a limit.
  Time t1 = Time::Date(2026, 3, 1, 10, 0, 0);
  ASSERT_TRUE(store_->SaveAlert(MakeAlert("x", "ID1", "summary", t1)));
  ASSERT_TRUE(
      store_->SaveAlert(MakeAlert("y", "ID1", "summary", t1.Add(std::chrono::milliseconds(500)))));
  ASSERT_TRUE(
      store_->SaveAlert(MakeAlert("z", "ID1", "summary", t1.Add(std::chrono::milliseconds(250)))));
  EXPECT_EQ(ids(store_->Alerts("", 1)), (V{"y"}));
  EXPECT_EQ(ids(store_->Alerts("", 4)), (V{"y", "z", "x", "c"}));
  EXPECT_EQ(ids(store_->AlertsSince(t1.Add(std::chrono::milliseconds(250)))), (V{"y", "z"}));

  auto counts = store_->CountOpen().value();
  EXPECT_EQ(counts.alarms, 1);
  EXPECT_EQ(counts.alerts, 1);
}

TEST_F(StoreTest, CountOpenByLevel) {
  Time t = clock_;
  int n = 0;
  for (const char* level : {"alarm", "alarm", "alert", "summary", "summary", "summary"}) {
    ASSERT_TRUE(store_->SaveAlert(MakeAlert("id" + std::to_string(n++), "R", level, t)));
  }
  Alert closed = MakeAlert("closed", "R", "alarm", t);
  closed.status = "stopped";
  ASSERT_TRUE(store_->SaveAlert(closed));
  auto c = store_->CountOpen().value();
  EXPECT_EQ(c.alarms, 2);
  EXPECT_EQ(c.alerts, 1);
}

TEST_F(StoreTest, RecentAlertForUsesTheItemsOwnRule) {
  Time at = Time::Date(2026, 3, 1, 9, 0, 0, 250000000);
  ASSERT_TRUE(store_->SaveAlertWithRules(MakeAlert("g", "ID1", "alert", at, {"k1", "k2"}),
                                         {{"k2", "ID7"}}));
  History& h = *store_;
  EXPECT_TRUE(h.RecentAlertFor("ID1", "k1", at).value());
  EXPECT_FALSE(h.RecentAlertFor("ID1", "k1", at.Add(std::chrono::nanoseconds(1))).value());
  EXPECT_TRUE(h.RecentAlertFor("ID7", "k2", at.Add(-std::chrono::hours(24))).value());
  EXPECT_FALSE(h.RecentAlertFor("ID1", "k2", at).value());
  EXPECT_FALSE(h.RecentAlertFor("ID7", "k1", at).value());
  EXPECT_EQ(h.AlertsSince(at).value().size(), 1u);
}

// Approving or stopping an alert ends its silence: the next change to its item is raised.
TEST_F(StoreTest, RecentAlertForCountsOnlyAlertsStillWaiting) {
  Time at = Time::Date(2026, 3, 1, 9, 0, 0);
  struct Case {
    const char* status;
    bool silences;
  } cases[] = {{"open", true}, {"watch", true}, {"approved", false}, {"stopped", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Alert a = MakeAlert(std::string("a-") + c.status, "ID1", "alarm", at, {"k"});
    ASSERT_TRUE(store_->SaveAlertWithRules(a, {}));
    ASSERT_TRUE(store_->SetAlertStatus(a.id, c.status, ""));
    EXPECT_EQ(store_->RecentAlertFor("ID1", "k", at).value(), c.silences);
    ASSERT_TRUE(store_->SetAlertStatus(a.id, "approved", ""));  // out of the next case's way
  }
}

TEST_F(StoreTest, SetAlertStatusChangesColumnAndJSON) {
  ASSERT_TRUE(store_->SaveAlert(MakeAlert("s", "ID1", "alert", clock_, {"k"})));
  auto a = store_->SetAlertStatus("s", "approved");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, "approved");
  EXPECT_EQ(store_->AlertByID("s").value().status, "approved");
  EXPECT_EQ(RawQuery(DbPath(), "SELECT status FROM alerts")[0][0], "approved");

  // With only_from the change happens only from that status.
  auto refused = store_->SetAlertStatus("s", "watch", "open");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::kInvalid);
  EXPECT_EQ(store_->AlertByID("s").value().status, "approved");

  // A word that is no status never reaches the row, as the new status or as the condition.
  for (auto [status, from] : {std::pair{"Approved", ""}, {"watch", "aproved"}}) {
    SCOPED_TRACE(status);
    auto bad = store_->SetAlertStatus("s", status, from);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, ErrorCode::kInvalid);
  }
  auto typo = MakeAlert("t", "ID1", "Alert", clock_, {"k"});
  EXPECT_FALSE(store_->SaveAlert(typo));
  EXPECT_EQ(store_->AlertByID("s").value().status, "approved");
  EXPECT_FALSE(store_->AlertByID("t"));
}

// Many tasks try to close one open alert at once: exactly one wins, the stored status is the
// winner's and nobody's write is lost.
TEST_F(StoreTest, ConcurrentDecisionsOnOneAlertLetOnlyOneSucceed) {
  for (int round = 0; round < 20; ++round) {
    std::string id = "race" + std::to_string(round);
    ASSERT_TRUE(store_->SaveAlert(MakeAlert(id, "ID1", "alert", clock_, {"k"})));
    const std::vector<std::string> statuses = {"approved", "watch", "stopped",  "approved",
                                               "stopped",  "watch", "approved", "stopped"};
    std::atomic<int> wins{0};
    std::string winner;
    std::mutex mu;
    {
      std::vector<std::jthread> threads;
      for (const auto& st : statuses) {
        threads.emplace_back([&, st] {
          auto r = store_->SetAlertStatus(id, st, "open");
          if (r) {
            ++wins;
            std::lock_guard lock(mu);
            winner = st;
          }
        });
      }
    }
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(store_->AlertByID(id).value().status, winner);
  }
}

TEST_F(StoreTest, ConcurrentSavesAndReadsStayConsistent) {
  // Writers save alerts with items while readers list them: every listing decodes and every
  // alert ends up with exactly its own alert_items rows.
  constexpr int kWriters = 4, kPerWriter = 50;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < kPerWriter; ++i) {
          auto a = MakeAlert(fmt::format("w{}-{}", w, i), "ID1", "alert", Time::Now(),
                             {"k" + std::to_string(i), "j" + std::to_string(i)});
          if (!store_->SaveAlert(a) || !store_->Journal("alert", Json{{"id", a.id}})) ++failures;
        }
      });
    }
    threads.emplace_back([&] {
      while (!stop) {
        if (!store_->Alerts("", 500) || !store_->CountOpen()) ++failures;
      }
    });
    for (int w = 0; w < kWriters; ++w) threads[static_cast<size_t>(w)].join();
    stop = true;
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store_->Alerts("", 0).value().size(), size_t{kWriters * kPerWriter});
  EXPECT_EQ(RawQuery(DbPath(), "SELECT COUNT(*) FROM alert_items")[0][0],
            std::to_string(2 * kWriters * kPerWriter));
  EXPECT_TRUE(store_->VerifyJournal());
}

// ---------------------------------------------------------------- approvals

TEST_F(StoreTest, ApprovalsOrderTimeAndCount) {
  Time explicit_at = Time::Date(2026, 2, 1);
  ASSERT_TRUE(store_->RecordApproval({"k1", "a1", "approve", "local:uid=0", Time()}));
  ASSERT_TRUE(store_->RecordApproval({"k2", "", "update", "auto:same-signer", explicit_at}));
  ASSERT_TRUE(store_->RecordApproval({"k1", "a2", "approve", "hub", Time()}));
  for (const char* action : {"watch", "stop", "update", "restore"}) {
    ASSERT_TRUE(store_->RecordApproval({"k3", "a3", action, "hub", Time()}));
  }
  auto all = store_->Approvals("").value();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0].at, Time::Date(2026, 3, 1, 8, 0, 1));  // the store's clock
  EXPECT_EQ(all[1].at, explicit_at);
  auto k1 = store_->Approvals("k1").value();
  ASSERT_EQ(k1.size(), 2u);
  EXPECT_EQ(k1[0].alert_id, "a1");
  EXPECT_EQ(k1[1].alert_id, "a2");
  EXPECT_EQ(store_->ApprovedSince(Time::Date(2026, 1, 1)).value(), 1);
  EXPECT_EQ(store_->ApprovedSince(Time::Date(2027, 1, 1)).value(), 0);
}

// ---------------------------------------------------------------- quarantine

inventory::Record MakeRecord(std::string key) {
  inventory::Record r;
  r.item = MakeItem(std::move(key));
  r.original_path = r.item.path;
  r.stored_path = "/q/1-abc-" + r.item.key;
  r.mode = 0644;
  r.sha256 = std::string(64, 'a');
  r.undo = {"move " + r.stored_path + " -> " + r.original_path};
  return r;
}

TEST_F(StoreTest, QuarantineLifecycle) {
  ASSERT_TRUE(store_->SaveQuarantine("q1", "al1", MakeRecord("k")));
  ASSERT_TRUE(store_->SaveQuarantine("q2", "al2", MakeRecord("k")));
  ASSERT_TRUE(store_->SaveQuarantine("q3", "al3", MakeRecord("other")));
  auto dup = store_->SaveQuarantine("q1", "al9", MakeRecord("z"));
  ASSERT_FALSE(dup.has_value());
  EXPECT_THAT(dup.error().text, HasSubstr("UNIQUE"));

  auto active = store_->ActiveQuarantine("k").value();
  EXPECT_EQ(active.id, "q2");
  EXPECT_EQ(active.record, MakeRecord("k"));
  EXPECT_FALSE(active.restored_at.has_value());

  ASSERT_TRUE(store_->MarkRestored("q2"));
  auto again = store_->MarkRestored("q2");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(IsNotFound(again.error()));
  EXPECT_EQ(store_->ActiveQuarantine("k").value().id, "q1");
  ASSERT_TRUE(store_->MarkRestored("q1"));
  auto none = store_->ActiveQuarantine("k");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(IsNotFound(none.error()));

  auto all = store_->QuarantineEntries(false).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, "q1");
  EXPECT_EQ(all[1].id, "q2");
  Time restored = all[1].restored_at.value();
  auto only = store_->QuarantineEntries(true).value();
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].id, "q3");

  // The first restore time is kept.
  EXPECT_FALSE(store_->MarkRestored("q2"));
  EXPECT_EQ(store_->QuarantineEntries(false).value()[1].restored_at.value(), restored);
  auto j = ToJSON(all[2]);
  EXPECT_FALSE(j.contains("restored_at"));
  EXPECT_TRUE(ToJSON(all[1]).contains("restored_at"));
}

// ---------------------------------------------------------------- journal

TEST_F(StoreTest, FirstJournalEntry) {
  ASSERT_TRUE(store_->Journal("start", Json{{"version", "0.2.5"}, {"dev", true}}));
  auto e = store_->JournalEntries().value();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].seq, 1);
  EXPECT_EQ(e[0].prev, std::string(64, '0'));
  EXPECT_EQ(e[0].data, R"({"version":"0.2.5","dev":true})");
  EXPECT_EQ(e[0].at, Time::Date(2026, 3, 1, 8, 0, 1));
  std::string text = std::string(64, '0') + "\n1\n2026-03-01T08:00:01Z\nstart\n" + e[0].data;
  EXPECT_EQ(e[0].hash, Sha256Hex(text));
  EXPECT_EQ(journalHash(e[0].prev, 1, "2026-03-01T08:00:01Z", "start", e[0].data), e[0].hash);
  EXPECT_TRUE(store_->VerifyJournal());
  Json j = ToJSON(e[0]);
  EXPECT_TRUE(j["data"].is_object());
  EXPECT_EQ(j["data"]["version"], "0.2.5");
}

TEST_F(StoreTest, ConcurrentAppendsChain) {
  constexpr int kThreads = 8, kEach = 25;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          EXPECT_TRUE(store_->Journal("scan", Json{{"t", t}, {"i", i}}));
        }
      });
    }
  }
  auto e = store_->JournalEntries().value();
  ASSERT_EQ(e.size(), size_t{kThreads * kEach});
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].seq, static_cast<int64_t>(i + 1));
    if (i > 0) {
      EXPECT_EQ(e[i].prev, e[i - 1].hash);
    }
  }
  EXPECT_TRUE(store_->VerifyJournal());
}

TEST_F(StoreTest, JournalIsAppendOnly) {
  ASSERT_TRUE(store_->Journal("start", Json::object()));
  auto before = RawQuery(DbPath(), "SELECT * FROM journal");
  for (const char* sql : {"UPDATE journal SET kind = 'stop'", "DELETE FROM journal"}) {
    SCOPED_TRACE(sql);
    std::string err;
    RawQuery(DbPath(), sql, &err);
    EXPECT_EQ(err, "journal is append-only");
  }
  EXPECT_EQ(RawQuery(DbPath(), "SELECT * FROM journal"), before);
}

// Recomputes every hash of the chain from the raw rows.
TEST_F(StoreTest, ChainRecomputesFromRawRows) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(store_->Journal(i % 2 ? "alert" : "scan",
                                Json{{"i", i}, {"text", "é\n\"x\""}, {"list", {1, 2}}}));
  }
  CloseStore();
  std::string prev(64, '0');
  int64_t n = 0;
  for (const auto& r : RawQuery(DbPath(),
                                "SELECT seq, at, kind, data, prev, hash FROM journal "
                                "ORDER BY seq")) {
    ++n;
    EXPECT_EQ(r[0], std::to_string(n));
    EXPECT_EQ(r[4], prev);
    std::string want = Sha256Hex(r[4] + "\n" + r[0] + "\n" + r[1] + "\n" + r[2] + "\n" + r[3]);
    EXPECT_EQ(r[5], want);
    prev = r[5];
  }
  EXPECT_EQ(n, 5);
}

TEST_F(StoreTest, BrokenChainIsReportedAtTheRightEntry) {
  struct Case {
    std::string name;
    std::string sql;
    int64_t entry;  // 0: the chain is still intact
  };
  const std::vector<Case> cases = {
      {"data of entry 3", "UPDATE journal SET data = '{\"n\":99}' WHERE seq = 3", 3},
      {"kind of entry 2", "UPDATE journal SET kind = 'stop' WHERE seq = 2", 2},
      {"time of entry 5", "UPDATE journal SET at = '2030-01-01T00:00:00Z' WHERE seq = 5", 5},
      {"hash of entry 1", "UPDATE journal SET hash = '" + std::string(64, 'a') + "' WHERE seq = 1",
       1},
      {"middle entry removed", "DELETE FROM journal WHERE seq = 3", 4},
      {"first entry removed", "DELETE FROM journal WHERE seq = 1", 2},
      {"gap in numbers", "UPDATE journal SET seq = 7 WHERE seq = 5", 7},
      {"newest entries removed", "DELETE FROM journal WHERE seq >= 4", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(store_->Journal("scan", Json{{"n", i}}));
    CloseStore();
    RawExec(DbPath(), "DROP TRIGGER journal_no_update; DROP TRIGGER journal_no_delete; " + c.sql);
    Reopen();
    auto v = store_->VerifyJournal();
    if (c.entry == 0) {
      EXPECT_TRUE(v.has_value()) << v.error().text;
      continue;
    }
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text,
              "store: journal hash chain is broken at entry " + std::to_string(c.entry));
    EXPECT_TRUE(IsJournalBroken(v.error()));
    // Appends go on after the last stored entry.
    EXPECT_TRUE(store_->Journal("integrity", Json{{"alert", "x"}}));
  }
}

// Long journals are hashed in parts while they are read: the first bad entry must still win,
// whichever check finds it and whichever part it lies in.
TEST_F(StoreTest, BrokenLongChainReportsTheFirstBadEntry) {
  CloseStore();
  constexpr int kEntries = 7000;
  std::string fill = "BEGIN;";
  std::string prev(kGenesisHash);
  for (int i = 1; i <= kEntries; ++i) {
    std::string at = ts(Time::Date(2026, 3, 1).Add(std::chrono::milliseconds(i * 10)));
    std::string data = fmt::format(R"({{"n":{}}})", i);
    std::string hash = journalHash(prev, i, at, "scan", data);
    fill += fmt::format("INSERT INTO journal VALUES ({}, '{}', 'scan', '{}', '{}', '{}');", i, at,
                        data, prev, hash);
    prev = hash;
  }
  RawExec(DbPath(), fill + "COMMIT;");
  Reopen();
  ASSERT_TRUE(store_->VerifyJournal());
  RawExec(DbPath(), "DROP TRIGGER journal_no_update");

  struct Case {
    std::string sql;
    int64_t entry;
  };
  const std::vector<Case> cases = {
      {"UPDATE journal SET data = '{\"n\":0}' WHERE seq = 6500", 6500},  // hash, last part
      {"UPDATE journal SET prev = '" + std::string(64, 'b') + "' WHERE seq = 5000", 5000},  // link
      {"UPDATE journal SET kind = 'x' WHERE seq = 4100", 4100},  // hash before the link
      {"UPDATE journal SET kind = 'x' WHERE seq = 2049", 2049},  // first row of a part
      {"UPDATE journal SET kind = 'x' WHERE seq = 2048", 2048},  // last row of a part
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    RawExec(DbPath(), c.sql);
    auto v = store_->VerifyJournal();
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text,
              "store: journal hash chain is broken at entry " + std::to_string(c.entry));
  }
}

TEST_F(StoreTest, FailedAppendLeavesNoGap) {
  ASSERT_TRUE(store_->Journal("start", Json::object()));
  RawExec(DbPath(),
          "CREATE TRIGGER refuse BEFORE INSERT ON journal WHEN NEW.kind = 'bad' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(store_->Journal("bad", Json::object()));
  ASSERT_TRUE(store_->Journal("stop", Json{{"reason", "signal"}}));
  auto e = store_->JournalEntries().value();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].seq, 2);
  EXPECT_TRUE(store_->VerifyJournal());
}

// ---------------------------------------------------------------- crash safety

// Kills a writer with SIGKILL at random moments and checks after each kill that the files
// open, the reference and the journal verify, and every entry the writer saw committed is there.
TEST(StoreCrashTest, KilledWriterLeavesAConsistentStore) {
  TempFolder tmp("store-crash");
  const std::string dir = tmp.path();
  std::mt19937 rng(std::random_device{}());
  std::set<std::pair<int, int>> committed;  // (round, n) the writer reported
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      std::string r = std::to_string(round);
      ::execl(STORE_CRASH_HELPER, STORE_CRASH_HELPER, dir.c_str(), r.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Let it get going (it prints "ready" once open) and commit a few entries, however slow
    // the machine, then kill it after a random delay.
    std::string out;
    char buf[4096];
    auto lines = [&] { return std::count(out.begin(), out.end(), '\n'); };
    while (out.find("ready\n") == std::string::npos || lines() < 3) {
      ssize_t n = ::read(fds[0], buf, sizeof(buf));
      ASSERT_GT(n, 0) << "helper ended early: " << out;
      out.append(buf, static_cast<size_t>(n));
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 100)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "helper ended by itself: " << out;
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof(buf));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Complete lines only: the last one may have been cut by the kill.
    for (const auto& line : Split(out.substr(0, out.rfind('\n') + 1), "\n")) {
      if (auto v = ParseInt(line)) committed.insert({round, static_cast<int>(*v)});
    }

    auto s = Store::Open(dir);
    ASSERT_TRUE(s.has_value()) << s.error().text;
    auto& st = **s;
    auto vb = st.VerifyBaseline();
    EXPECT_TRUE(vb.has_value()) << vb.error().text;
    auto vj = st.VerifyJournal();
    EXPECT_TRUE(vj.has_value()) << vj.error().text;
    EXPECT_TRUE(st.Items().has_value());
    EXPECT_TRUE(st.BaselineEntries().has_value());
    std::set<std::pair<int, int>> present;
    auto entries = st.JournalEntries().value();
    for (const auto& e : entries) {
      auto j = ParseJSON(e.data);
      ASSERT_TRUE(j.has_value());
      present.insert({(*j)["round"].get<int>(), (*j)["n"].get<int>()});
    }
    for (const auto& c : committed) {
      EXPECT_TRUE(present.count(c)) << "lost entry round " << c.first << " n " << c.second;
    }
  }
  EXPECT_GT(committed.size(), 12u);
}

}  // namespace
}  // namespace corvane::store
