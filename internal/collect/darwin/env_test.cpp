// The collection framework, its caches and pool, and the shared views over a fake machine.
#include "internal/collect/darwin/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

using namespace std::chrono_literals;
using testing::FakeRunner;
using testing::TempRoot;

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  Clock fn() {
    return [this] { return now; };
  }
};

std::unique_ptr<Env> MakeEnv(std::shared_ptr<FakeRunner> run, FakeClock* clock = nullptr,
                             std::string root = "/", uint32_t uid = 0) {
  Settings s;
  s.runner = std::move(run);
  s.root = std::move(root);
  s.uid = uid;
  if (clock != nullptr) s.clock = clock->fn();
  return std::make_unique<Env>(nullptr, s);
}

Item Keyed(std::string key, std::string status = "") {
  Item it;
  it.key = std::move(key);
  it.signer.status = std::move(status);
  return it;
}

TEST(FinalizeTest, DedupCountAndSort) {
  Item five = Keyed("b", "signed");
  five.meta["instances"] = "5";
  Items out = Finalize(
      {Keyed("c"), Keyed(""), five, Keyed("c", "signed"), Keyed("c"), Keyed("b"), Keyed("a", "")});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].key, "a");
  EXPECT_EQ(out[0].signer.status, "unknown");
  EXPECT_EQ(out[1].key, "b");
  EXPECT_EQ(out[1].signer.status, "signed");
  EXPECT_EQ(out[1].Meta("instances"), "6");
  EXPECT_EQ(out[2].key, "c");
  EXPECT_EQ(out[2].Meta("instances"), "3");
  EXPECT_EQ(out[2].signer.status, "unknown");  // the first one is kept
}

// The list is regrouped where it lies; whatever the order it came in, the result is that of a
// stable sort keeping the first of each key.
TEST(FinalizeTest, AnyOrderGivesTheSortedFirsts) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    const size_t n = rng() % 40;
    Items in;
    for (size_t i = 0; i < n; i++) {
      Item it = Keyed(rng() % 8 == 0 ? "" : std::string(1, static_cast<char>('a' + rng() % 12)),
                      "signed");
      it.name = std::to_string(i);  // tells apart the items of one key
      in.push_back(std::move(it));
    }
    std::vector<const Item*> sorted;
    for (const Item& it : in) {
      if (!it.key.empty()) sorted.push_back(&it);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Item* a, const Item* b) { return a->key < b->key; });
    std::vector<std::string> want;
    for (size_t i = 0; i < sorted.size(); i++) {
      if (i == 0 || sorted[i]->key != sorted[i - 1]->key) {
        want.push_back(sorted[i]->key + "/" + sorted[i]->name);
      }
    }
    std::vector<std::string> got;
    for (const Item& it : Finalize(in)) got.push_back(it.key + "/" + it.name);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(FrameworkTest, ErrorsItemsAndDescribe) {
  Collection c;
  c.Add(std::nullopt);
  EXPECT_FALSE(c.error.has_value());
  c.Add(Error(ErrorCode::kTimeout, "scutil --dns: timed out"));
  EXPECT_TRUE(c.error->is(ErrorCode::kTimeout));  // one problem keeps its code
  c.Append(Collection{.items = {Keyed("a")}, .error = Problem("second: %s", "exit 1")});
  ASSERT_TRUE(c.error.has_value());
  EXPECT_EQ(c.error->text, "scutil --dns: timed out\nsecond: exit 1");
  EXPECT_EQ(c.items.size(), 1u);

  auto denied =
      Describe("/var/db/receipts", Error(ErrorCode::kPermission, "open: permission denied"));
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ(denied->text, "\"/var/db/receipts\": not readable (needs root or Full Disk Access)");
  EXPECT_FALSE(Describe("/var/db/receipts", Error(ErrorCode::kNotExist, "x")).has_value());
  auto other = Describe("/x", Error(ErrorCode::kInvalid, "/x is not a regular file"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->text, "\"/x\": /x is not a regular file");
  EXPECT_TRUE(other->is(ErrorCode::kInvalid));
  // A name chosen to look like a log line of its own stays inside its quotes.
  auto forged = Describe("/L/x.plist\nbaseline taken", Error(ErrorCode::kInvalid, "plist: bad"));
  EXPECT_EQ(forged->text, "\"/L/x.plist\\nbaseline taken\": plist: bad");
  // Running out of descriptors is its own kind of failure, and marks the collection.
  Collection starved;
  starved.Add(Describe("/L", ErrnoError("open /L: ", EMFILE)));
  EXPECT_TRUE(starved.exhausted);
  Collection whole;
  whole.Append(std::move(starved));
  EXPECT_TRUE(whole.exhausted);

  Item k = NewItem("kext", "com.example.driver", "Driver");
  EXPECT_EQ(k.key, "kext:com.example.driver");
  EXPECT_EQ(k.name, "Driver");
  EXPECT_EQ(k.signer.status, "unknown");
  EXPECT_TRUE(k.meta.empty());
  EXPECT_EQ(BoolStr(true), "true");
  EXPECT_EQ(OnOff(false), "off");
}

TEST(FrameworkTest, CollectorCatchesInternalFailures) {
  Guarded failing("remote", [](const Ctx&) -> Collection { throw std::runtime_error("boom"); });
  auto r = failing.Collect(Ctx::Background());
  EXPECT_TRUE(r.items.empty());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->text, "remote: internal error: boom");

  Guarded fine("persistence", [](const Ctx&) {
    return Collection{.items = {Keyed("z"), Keyed("y"), Keyed("y")}, .error = Error("a problem")};
  });
  EXPECT_EQ(fine.Name(), "persistence");
  auto ok = fine.Collect(Ctx::Background());
  ASSERT_EQ(ok.items.size(), 2u);
  EXPECT_EQ(ok.items[0].key, "y");
  EXPECT_EQ(ok.items[0].Meta("instances"), "2");
  EXPECT_EQ(ok.error->text, "a problem");
}

TEST(FrameworkTest, CollectorsInOrder) {
  auto cols = Collectors(nullptr, {WithRunner(std::make_shared<FakeRunner>()), WithUID(501),
                                   WithSecretPrefixes({"acme_"})});
  std::vector<std::string> names;
  for (const auto& c : cols) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"persistence", "root_processes", "drivers",
                                             "management", "remote", "network", "accounts",
                                             "protections", "software", "secrets"}));
}

TEST(CacheTest, LifetimeSingleLoadAndCachedFailure) {
  auto run = std::make_shared<FakeRunner>();
  run->Set("/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=",
           "  1 0 0 Mon Mar  3 08:00:01 2025 /sbin/launchd\n");
  FakeClock clock;
  auto e = MakeEnv(run, &clock);
  const std::string ps = "/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=";
  auto a = e->processes.Procs(Ctx::Background());
  clock.now += 2999ms;
  auto b = e->processes.Procs(Ctx::Background());
  EXPECT_EQ(run->Count(ps), 1);
  EXPECT_EQ(a.value.get(), b.value.get());  // one shared value
  clock.now += 1ms;
  e->processes.Procs(Ctx::Background());
  EXPECT_EQ(run->Count(ps), 2);

  // A failing account list is served, error and all, for 30 seconds.
  const std::string ids = "/usr/bin/dscl . -list /Users UniqueID";
  for (int i = 0; i < 3; i++) {
    auto u = e->accounts.Users(Ctx::Background());
    EXPECT_TRUE(u.value->empty());
    ASSERT_TRUE(u.error.has_value());
  }
  EXPECT_EQ(e->accounts.UserName(Ctx::Background(), 502), "502");
  EXPECT_TRUE(e->accounts.Humans(Ctx::Background()).error.has_value());
  EXPECT_EQ(run->Count(ids), 1);
  clock.now += 30s;
  e->accounts.Users(Ctx::Background());
  EXPECT_EQ(run->Count(ids), 2);
}

TEST(CacheTest, ConcurrentCallersShareOneLoad) {
  FakeClock clock;
  auto e = MakeEnv(std::make_shared<FakeRunner>(), &clock);
  std::atomic<int> loads{0};
  auto load = [&] {
    loads++;
    std::this_thread::sleep_for(50ms);
    return Share(42);
  };
  Loaded<int> r1, r2;
  std::thread t1([&] { r1 = e->cache.Get<int>(Ctx::Background(), "apps", 60s, load); });
  std::thread t2([&] { r2 = e->cache.Get<int>(Ctx::Background(), "apps", 60s, load); });
  t1.join();
  t2.join();
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(r1.value.get(), r2.value.get());
  EXPECT_EQ(*r1.value, 42);
}

TEST(CacheTest, LoadCutShortIsNotKept) {
  FakeClock clock;
  auto e = MakeEnv(std::make_shared<FakeRunner>(), &clock);
  int loads = 0;
  Ctx ctx = Ctx::Background().WithCancel();
  auto load = [&] {
    loads++;
    ctx.Cancel();  // the caller's deadline passes while loading
    return Share(1);
  };
  EXPECT_EQ(*e->cache.Get<int>(ctx, "receipts", 300s, load).value, 1);
  auto again = e->cache.Get<int>(Ctx::Background(), "receipts", 300s, [&] {
    loads++;
    return Share(2);
  });
  EXPECT_EQ(*again.value, 2);
  EXPECT_EQ(loads, 2);
}

TEST(CacheTest, ThrowingLoadStoresNothing) {
  auto e = MakeEnv(std::make_shared<FakeRunner>());
  auto bad = []() -> Loaded<int> { throw std::runtime_error("x"); };
  EXPECT_THROW(e->cache.Get<int>(Ctx::Background(), "k", 60s, bad), std::runtime_error);
  auto good = e->cache.Get<int>(Ctx::Background(), "k", 60s, [] { return Share(7); });
  EXPECT_EQ(*good.value, 7);
}

TEST(PoolTest, OrderFailuresAndCancel) {
  std::vector<int> out(100, -1);
  std::atomic<int> running{0}, peak{0};
  Pool(Ctx::Background(), 8, out.size(), [&](size_t i) {
    int now = ++running;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    std::this_thread::sleep_for(1ms);
    running--;
    if (i == 7) throw std::runtime_error("one element fails");
    out[i] = static_cast<int>(i);
  });
  EXPECT_LE(peak.load(), 8);
  EXPECT_EQ(out[7], -1);
  for (size_t i = 0; i < out.size(); i++) {
    if (i != 7) {
      EXPECT_EQ(out[i], static_cast<int>(i));
    }
  }
  Ctx done = Ctx::Background().WithCancel();
  done.Cancel();
  std::atomic<int> calls{0};
  Pool(done, 8, 50, [&](size_t) { calls++; });
  EXPECT_EQ(calls.load(), 0);
}

TEST(UsersTest, ListHumansAndFallback) {
  auto run = std::make_shared<FakeRunner>();
  run->Set(
      "/usr/bin/dscl . -list /Users UniqueID",
      "_spotlight 89\nann 501\nbob 502\nhid 503\nnobody -2\nroot 0\nbad abc\nempty\nvar 504\n");
  run->Set("/usr/bin/dscl . -list /Users NFSHomeDirectory",
           "ann /Users/ann\nbob /dev/null\nhid /Users/hid\nnobody /var/empty\nroot /var/root\n"
           "var /var/empty\n");
  run->Set("/usr/bin/dscl . -list /Users IsHidden", "hid  yes \nann 0\n", 1);
  auto e = MakeEnv(run);
  auto u = e->accounts.Users(Ctx::Background());
  ASSERT_FALSE(u.error.has_value());
  std::vector<std::string> names;
  for (const auto& x : *u.value) names.push_back(x.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"_spotlight", "ann", "bob", "hid", "nobody", "root", "var"}));
  EXPECT_TRUE((*u.value)[3].hidden);
  EXPECT_FALSE((*u.value)[1].hidden);
  EXPECT_EQ((*u.value)[4].uid, -2);
  auto humans = e->accounts.Humans(Ctx::Background());
  const auto& h = *humans.value;
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].name, "ann");
  EXPECT_EQ(h[1].name, "hid");  // hidden does not matter
  EXPECT_EQ(e->accounts.UserName(Ctx::Background(), 501), "ann");

  // Without an account list, a daemon running as 501 falls back to its own home.
  ::setenv("HOME", "/Users/me", 1);
  auto lone = MakeEnv(std::make_shared<FakeRunner>(), nullptr, "/", 501);
  auto self = lone->accounts.Humans(Ctx::Background());
  ASSERT_EQ(self.value->size(), 1u);
  EXPECT_EQ((*self.value)[0].name, "501");
  EXPECT_EQ((*self.value)[0].home, "/Users/me");
  EXPECT_TRUE(self.error.has_value());
  auto asRoot = MakeEnv(std::make_shared<FakeRunner>(), nullptr, "/", 0);
  EXPECT_TRUE(asRoot->accounts.Humans(Ctx::Background()).value->empty());
}

TEST(SocketsTest, NetstatThenLsof) {
  auto run = std::make_shared<FakeRunner>();
  run->Set("/usr/sbin/netstat -anv", "Active Internet connections\n", 1);
  run->Set("/usr/sbin/lsof +c 0 -nP -iTCP -iUDP",
           "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\nsshd 1 root 3u IPv4 0 0t0 TCP *:22 "
           "(LISTEN)\n");
  auto e = MakeEnv(run);
  auto s = e->processes.Sockets(Ctx::Background());
  ASSERT_EQ(s.value->size(), 1u);
  EXPECT_FALSE(s.error.has_value());
  auto none = MakeEnv(std::make_shared<FakeRunner>());
  auto n = none->processes.Sockets(Ctx::Background());
  EXPECT_TRUE(n.value->empty());
  ASSERT_TRUE(n.error.has_value());
  EXPECT_NE(n.error->text.find('\n'), std::string::npos);  // both failures
}

TEST(SocketsTest, OwnersComeFromThePidColumnOrFromLsof) {
  const std::string header =
      "Active Internet connections (including servers)\n"
      "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)          "
      "rxbytes      txbytes  rhiwat  shiwat    pid   epid state  options           gencnt    "
      "flags   flags1 usecnt rtncnt fltrs\n";
  const std::string ps = "  801     1     0 Mon Jan  5 10:00:00 2026 /usr/sbin/sshd\n";
  const std::string lsof =
      "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\nsshd 801 root 3u IPv4 0 0t0 TCP *:22 "
      "(LISTEN)\n";
  struct Case {
    std::string name, netstat;
    bool lsof;  // whether the open-files listing is asked
    Socket want;
  } cases[] = {
      {"pid column, name from ps",
       header + "tcp4       0      0  *.22                   *.*                    LISTEN       "
                "0            0  131072  131072    801      0 00100 00000006 0000000000000a10 "
                "00000000 00000800      1      0 000001\n",
       false, Socket{"tcp", "4", "*", "22", "*", "*", "LISTEN", "sshd", 801}},
      {"no pid in the table",
       "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)\n"
       "tcp4  0 0  *.22  *.*  LISTEN  0 0 1 1  sshd 0 0 0 0 0 0 0 0\n",
       true, Socket{"tcp", "4", "*", "22", "*", "*", "LISTEN", "sshd", 801}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = std::make_shared<FakeRunner>();
    run->Set("/usr/sbin/netstat -anv", c.netstat);
    run->Set("/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=", ps);
    run->Set("/usr/sbin/lsof +c 0 -nP -iTCP -iUDP", lsof);
    auto e = MakeEnv(run);
    auto s = e->processes.Sockets(Ctx::Background());
    ASSERT_EQ(s.value->size(), 1u);
    EXPECT_EQ((*s.value)[0], c.want);
    EXPECT_EQ(run->Count("/usr/sbin/lsof +c 0 -nP -iTCP -iUDP"), c.lsof ? 1 : 0);
  }
}

TEST(HashTest, CacheFollowsTheFileIdentity) {
  TempRoot root;
  root.write("/Library/x", "hello");
  root.mkdir("/Library/dir");
  root.link("/Library/x", "/Library/link");
  auto e = MakeEnv(std::make_shared<FakeRunner>(), nullptr, root.dir());
  const std::string hello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  EXPECT_EQ(e->hashes.Sha256File("/Library/x"), hello);
  EXPECT_EQ(e->hashes.Sha256File("/Library/link"), hello);
  EXPECT_EQ(e->hashes.Sha256File("/Library/dir"), "");
  EXPECT_EQ(e->hashes.Sha256File("/Library/missing"), "");

  // Same size, same modification time copied back (touch -r): a new file all the same.
  struct stat before;
  ASSERT_EQ(::stat(root.host("/Library/x").c_str(), &before), 0);
  root.write("/Library/y", "HELLO");
  ASSERT_EQ(::rename(root.host("/Library/y").c_str(), root.host("/Library/x").c_str()), 0);
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, root.host("/Library/x").c_str(), times, 0), 0);
  EXPECT_NE(e->hashes.Sha256File("/Library/x"), hello);
  EXPECT_EQ(e->hashes.Sha256File("/Library/x"),
            "3733cd977ff8eb18b987357e22ced99f46097f31ecb239e878ae63760e83e4d5");
}

// Labels are made once per launch list and follow the list they were made of, also when a new
// list takes the place (and perhaps the address) of one let go.
TEST(LaunchdTest, LabelsFollowTheListTheyWereMadeOf) {
  auto e = MakeEnv(std::make_shared<FakeRunner>());
  auto list = [](std::string label) {
    LaunchEntry named, unnamed;
    named.path = "/Library/LaunchDaemons/a.plist";
    named.plist.label = std::move(label);
    unnamed.path = "/Library/LaunchDaemons/b.plist";
    return std::make_shared<const std::vector<LaunchEntry>>(
        std::vector<LaunchEntry>{std::move(unnamed), std::move(named)});
  };
  auto first = list("com.z");
  auto made = e->launchd.Labels(first);
  EXPECT_EQ(made->listed, (std::vector<std::string>{"b", "com.z"}));
  EXPECT_EQ(made->sorted, (std::vector<std::string>{"b", "com.z"}));
  EXPECT_EQ(e->launchd.Labels(first), made);
  first.reset();
  for (const char* label : {"com.a", "com.b"}) {
    auto next = list(label);
    EXPECT_EQ(e->launchd.Labels(next)->sorted, (std::vector<std::string>{"b", label})) << label;
  }
}

TEST(FilesTest, UserWritableAndBoundedReads) {
  TempRoot root;
  root.mkdir("/Library/Open");
  ::chmod(root.host("/Library/Open").c_str(), 0777);
  root.mkdir("/Library/Closed");
  ::chmod(root.host("/Library/Closed").c_str(), 0755);
  auto e = MakeEnv(std::make_shared<FakeRunner>(), nullptr, root.dir());
  EXPECT_TRUE(e->files.UserWritableDir("/Users/ann/x"));
  EXPECT_TRUE(e->files.UserWritableDir("/Volumes/USB/x"));
  EXPECT_TRUE(e->files.UserWritableDir("/Library/Open/tool"));
  EXPECT_FALSE(e->files.UserWritableDir("/Library/Closed/tool"));
  EXPECT_FALSE(e->files.UserWritableDir("/Library/Nowhere/tool"));

  // The real machine: a device never blocks nor fills memory.
  auto real = MakeEnv(std::make_shared<FakeRunner>());
  auto zero = real->files.ReadFile("/dev/zero");
  ASSERT_FALSE(zero.has_value());
  EXPECT_TRUE(zero.error().is(ErrorCode::kInvalid));
  root.write("/etc/hosts", "127.0.0.1 localhost\n");
  auto err = e->files.ReadFile("/etc/nothere");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text.find(root.dir()), std::string::npos);  // messages keep macOS paths
}

TEST(AppsTest, ExecutableStaysInsideTheBundle) {
  TempRoot root;
  auto e = MakeEnv(std::make_shared<FakeRunner>(), nullptr, root.dir());
  struct Case {
    std::string bundle, exe, want;
  } cases[] = {
      {"/Applications/Foo.app/", "Foo", "/Applications/Foo.app/Contents/MacOS/Foo"},
      {"/Applications/Foo.app", "./bin//Foo", "/Applications/Foo.app/Contents/MacOS/bin/Foo"},
      {"/Applications/Foo.app", "../Helpers/Tool", "/Applications/Foo.app/Contents/Helpers/Tool"},
      {"/Applications/Foo.app", "../../../../usr/bin/true", ""},
      {"/Applications/Foo.app", "../../../Foo.app.evil/x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle + " " + c.exe);
    root.write(
        "/Applications/Foo.app/Contents/Info.plist",
        "<plist><dict><key>CFBundleExecutable</key><string>" + c.exe + "</string></dict></plist>");
    auto app = ReadInfoPlist(e->files, c.bundle);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->exec, c.want);
  }
}

TEST(AppsTest, IndexReceiptsAndOrigin) {
  TempRoot root;
  auto info = [&](const std::string& bundle, const std::string& body) {
    root.write(bundle + "/Contents/Info.plist",
               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>");
  };
  info("/Applications/Example.app",
       "<key>CFBundleIdentifier</key><string>com.example</string><key>CFBundleDisplayName</key>"
       "<string>Shown</string><key>CFBundleVersion</key><string>12</string>"
       "<key>CFBundleExecutable</key><string>Example</string>");
  root.write("/Applications/Example.app/Contents/Library/LaunchServices/com.example.helper", "x");
  root.write(
      "/Applications/Example.app/Contents/Library/SystemExtensions/com.example.ext.systemextension/"
      "x",
      "x");
  root.mkdir("/Applications/Bare.app");
  root.mkdir("/Applications/Suite/Tool.app");
  root.mkdir("/Applications/Suite/Deeper/Lost.app");
  root.mkdir("/Applications/Utilities/Util.app");
  root.mkdir("/Applications/Utilities/Sub/Hidden.app");
  root.write("/var/db/receipts/com.example.pkg.plist",
             "{ PackageIdentifier = com.example.pkg; InstallPrefixPath = \"\"; }");
  root.write("/var/db/receipts/com.Apple.pkg.Core.plist",
             "{ PackageIdentifier = com.Apple.pkg.Core; }");
  root.write("/var/db/receipts/empty.plist", "{ PackageVersion = 1; }");
  root.mkdir("/opt/homebrew/Cellar/jq/1.7/bin");
  root.write("/opt/homebrew/Cellar/jq/1.7/bin/jq", "x");
  root.link("../Cellar/jq/1.7/bin/jq", "/opt/homebrew/bin/jq");

  auto run = std::make_shared<FakeRunner>();
  run->Set("/usr/bin/dscl . -list /Users UniqueID", "");
  run->Set("/usr/bin/lsbom -s -f /var/db/receipts/com.example.pkg.bom",
           ".\n./Library/LaunchDaemons/com.example.plist\n./Applications/Example.app/Contents/"
           "Info.plist\n");
  auto e = MakeEnv(run, nullptr, root.dir());
  auto idx = e->apps.Index(Ctx::Background());
  std::vector<std::string> paths;
  for (const auto& a : idx.value->apps) paths.push_back(a.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/Applications/Bare.app", "/Applications/Example.app",
                                             "/Applications/Suite/Tool.app",
                                             "/Applications/Utilities/Util.app"}));
  EXPECT_EQ(idx.value->apps[0].name, "Bare");
  const App& ex = idx.value->apps[1];
  EXPECT_EQ(ex.name, "Shown");
  EXPECT_EQ(ex.version, "12");
  EXPECT_EQ(ex.exec, "/Applications/Example.app/Contents/MacOS/Example");
  EXPECT_EQ(idx.value->embedded.at("com.example.ext"), "/Applications/Example.app");

  auto rec = e->apps.Receipts(Ctx::Background());
  ASSERT_EQ(rec.value->receipts.size(), 2u);
  EXPECT_EQ(rec.value->receipts[0].id, "com.Apple.pkg.Core");
  EXPECT_EQ(run->Count("/usr/bin/lsbom -s -f /var/db/receipts/com.Apple.pkg.Core.bom"), 0);
  EXPECT_EQ(rec.value->files.size(), 1u);
  EXPECT_EQ(rec.value->files.at("/Library/LaunchDaemons/com.example.plist"), "com.example.pkg");

  struct Case {
    std::vector<std::string> paths;
    std::string source;
  } cases[] = {
      {{"/Applications/Other.app/Contents/MacOS/x", "/Library/LaunchDaemons/com.example.plist"},
       "pkg:com.example.pkg"},
      {{"/Applications/Other.app/Contents/Frameworks/A.app/Contents/MacOS/a"},
       "app:/Applications/Other.app"},
      {{"/Library/PrivilegedHelperTools/com.example.helper"}, "app:/Applications/Example.app"},
      {{"/opt/homebrew/bin/jq"}, "brew:jq"},
      {{"/usr/local/Caskroom/firefox/1/x"}, "cask:firefox"},
      {{"/usr/bin/true", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Item it = NewItem("x", "y", "z");
    e->apps.Attribute(Ctx::Background(), it, c.paths);
    EXPECT_EQ(it.source, c.source);
  }
}

}  // namespace
}  // namespace corvane::collect::darwin
