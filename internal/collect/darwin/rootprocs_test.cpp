// The root-process collector over a fixture tree and a scripted process list.
#include "internal/collect/darwin/rootprocs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/collect/darwin/testutil.h"

namespace corvane::collect::darwin {
namespace {

using testing::FakeRunner;
using testing::TempRoot;

constexpr char kPS[] = "/bin/ps -axo pid=,ppid=,uid=,lstart=,comm=";

class FakeSigner : public collect::Signer {
 public:
  inventory::Signer Check(const Ctx&, const std::string& path) override {
    std::lock_guard lock(mu);
    asked.insert(path);
    return inventory::Signer{"signed", "Example", "T1", false, false};
  }
  std::mutex mu;
  std::set<std::string> asked;
};

struct Fixture {
  TempRoot root;
  std::shared_ptr<FakeRunner> run = std::make_shared<FakeRunner>();
  std::shared_ptr<FakeSigner> signer = std::make_shared<FakeSigner>();

  Collection Collect(uint32_t uid) {
    return testing::RunCollector<RootProcesses>("root_processes", root.dir(), run, uid, signer);
  }
};

std::string Line(int64_t pid, int64_t ppid, int64_t uid, const std::string& cmd,
                 const std::string& start = "Mon Mar  3 08:00:01 2025") {
  return fmt::format("{:5} {:5} {:5} {}     {}\n", pid, ppid, uid, start, cmd);
}

TEST(RootProcessesTest, OneItemPerRootProcess) {
  Fixture f;
  f.root.write("/sbin/launchd", "launchd", 0755);
  f.root.write("/Library/Application Support/Example/vpnd", "vpnd", 0755);
  f.root.write("/tmp/tool", "tool", 0755);
  f.root.write("/Applications/Foo.app/Contents/MacOS/Foo", "foo", 0755);
  std::string ps = Line(0, 0, 0, "kernel_task") + Line(1, 0, 0, "/sbin/launchd") +
                   Line(::getpid(), 1, 0, "/usr/local/bin/corvaned") +
                   Line(212, 1, 0, "/Library/Application Support/Example/vpnd") +
                   Line(213, 212, 0, "/Library/Application Support/Example/vpnd") +
                   Line(300, 9999, 0, "/Library/Application Support/Example/gone") +
                   Line(301, 1, 0, "/Users/Shared/gone.sh") +
                   Line(302, 1, 0, "/tmp/tool", "Xyz Mar  3 08:00:01 2025") +
                   Line(303, 1, 0, "/Applications/Foo.app/Contents/MacOS/Foo") +
                   Line(400, 1, 0, "coreauthd") + Line(500, 1, 501, "/usr/bin/login");
  f.run->Set(kPS, ps);

  auto r = f.Collect(0);
  EXPECT_FALSE(r.error) << r.error->text;
  std::map<std::string, const Item*> byKey;
  for (const auto& it : r.items) byKey[it.key] = &it;
  std::vector<std::string> keys;
  for (const auto& [k, _] : byKey) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "root_process:/Applications/Foo.app/Contents/MacOS/Foo",
                      "root_process:/Library/Application Support/Example/gone",
                      "root_process:/Library/Application Support/Example/vpnd",
                      "root_process:/Users/Shared/gone.sh",
                      "root_process:/sbin/launchd",
                      "root_process:/tmp/tool",
                      "root_process:name:coreauthd",
                  }));

  const std::string started = ParsePS(Line(1, 0, 0, "/x"))[0].start.UTC().RFC3339();
  const Item& launchd = *byKey["root_process:/sbin/launchd"];
  EXPECT_EQ(launchd.name, "launchd");
  EXPECT_EQ(launchd.path, "/sbin/launchd");
  EXPECT_EQ(launchd.target, "/sbin/launchd");
  EXPECT_EQ(launchd.owner, "root");
  EXPECT_EQ(launchd.sha256, Sha256Bytes("launchd"));
  EXPECT_EQ(launchd.signer.name, "Example");
  // The kernel task is listed, so it names the parent even though it is left out itself.
  EXPECT_EQ(launchd.meta,
            (std::map<std::string, std::string>{
                {"pid", "1"}, {"ppid", "0"}, {"parent", "kernel_task"}, {"started", started}}));

  // The same program twice: the first process is kept and the repeat counted.
  const Item& vpnd = *byKey["root_process:/Library/Application Support/Example/vpnd"];
  EXPECT_EQ(vpnd.Meta("pid"), "212");
  EXPECT_EQ(vpnd.Meta("parent"), "/sbin/launchd");
  EXPECT_EQ(vpnd.Meta("instances"), "2");

  // Deleted after it started, its parent gone: no hash, no check, no parent.
  const Item& gone = *byKey["root_process:/Library/Application Support/Example/gone"];
  EXPECT_EQ(gone.meta,
            (std::map<std::string, std::string>{
                {"pid", "300"}, {"ppid", "9999"}, {"started", started}, {"deleted", "true"}}));
  EXPECT_EQ(gone.sha256, "");
  EXPECT_EQ(gone.signer.status, "unknown");
  EXPECT_FALSE(f.signer->asked.contains(gone.path));
  const Item& script = *byKey["root_process:/Users/Shared/gone.sh"];
  EXPECT_EQ(script.Meta("deleted"), "true");
  EXPECT_EQ(script.Meta("writable_dir"), "true");

  const Item& tool = *byKey["root_process:/tmp/tool"];
  EXPECT_EQ(tool.Meta("writable_dir"), "true");
  EXPECT_EQ(tool.Meta("started"), "");  // unreadable start time
  EXPECT_FALSE(tool.meta.contains("started"));
  EXPECT_EQ(tool.sha256, Sha256Bytes("tool"));

  EXPECT_EQ(byKey["root_process:/Applications/Foo.app/Contents/MacOS/Foo"]->source,
            "app:/Applications/Foo.app");

  const Item& hidden = *byKey["root_process:name:coreauthd"];
  EXPECT_EQ(hidden.name, "coreauthd");
  EXPECT_EQ(hidden.path, "");
  EXPECT_EQ(hidden.Meta("path_hidden"), "true");
  EXPECT_EQ(hidden.sha256, "");
  EXPECT_EQ(hidden.signer.status, "unknown");
}

TEST(RootProcessesTest, HiddenPathsWithoutRootAndFailingList) {
  Fixture f;
  f.run->Set(kPS, Line(400, 1, 0, "coreauthd") + Line(401, 1, 0, "securityd") +
                      Line(402, 1, 501, "Finder"));
  auto r = f.Collect(501);
  ASSERT_EQ(r.items.size(), 2u);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, "root processes: 2 executable paths not visible without root");
  EXPECT_FALSE(f.Collect(0).error);

  Fixture bad;
  bad.run->Set(kPS, "", 1, "ps: bad");
  auto failed = bad.Collect(0);
  EXPECT_TRUE(failed.items.empty());
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->text, "/bin/ps: exit 1: ps: bad");
}

}  // namespace
}  // namespace corvane::collect::darwin
