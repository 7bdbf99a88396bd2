// Running copies side by side in one process, each with its own list over the same temporary
// per-user folder: what one sees of the others and what it can ask of them, and the launch
// rule on top with the installed path pointed at a temporary folder.
#include "Corvane/platform/local_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace corvane::app {
namespace {

constexpr int kWaitMs = 60000;

struct Copy {
  Copy(const QString& folder, std::string bundle) : list(folder, std::move(bundle)) {
    list.onTerminate = [this] { ++terminated; };
    list.onActivate = [this] { ++activated; };
  }
  LocalCopies list;
  int terminated = 0, activated = 0;
};

TEST(LocalCopies, SeeOneAnotherInStartOrderAndAnswerRequests) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("copies");
  Copy a(folder, "/opt/a/Corvane.app"), b(folder, "/Applications/Corvane.app");
  for (Copy* c : {&a, &b}) {
    ASSERT_TRUE(c->list.lock());
    ASSERT_TRUE(c->list.join());
    QTest::qWait(2);  // distinct start times
  }
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Copy c(folder, "/tmp/c/Corvane.app");
  const auto seen = c.list.others();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].bundlePath, "/opt/a/Corvane.app");
  EXPECT_EQ(seen[1].bundlePath, "/Applications/Corvane.app");
  EXPECT_TRUE(a.list.others().size() == 1 && a.list.others()[0].bundlePath == seen[1].bundlePath);

  c.list.terminate(seen[0]);
  c.list.activate(seen[1]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return a.terminated == 1 && b.activated == 1; }, kWaitMs));
  EXPECT_EQ(a.activated + b.terminated, 0);
}

TEST(LocalCopies, AnEndedCopyLeavesTheList) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("copies");
  Copy a(folder, "/a");
  auto gone = std::make_unique<Copy>(folder, "/gone");
  ASSERT_TRUE(gone->list.lock() && gone->list.join());
  ASSERT_EQ(a.list.others().size(), 1u);
  gone.reset();
  EXPECT_TRUE(a.list.others().empty());
  // One that died without cleaning up: its entry stays, nobody listens.
  QFile stale(folder + "/copy-1-dead.copy");
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write(R"({"bundle":"/dead","started":1})");
  stale.close();
  EXPECT_TRUE(a.list.others().empty());
  EXPECT_FALSE(QFile::exists(folder + "/copy-1-dead.copy"));
}

TEST(LocalCopies, RefusesAFolderThatIsNotThisUsers) {
  QTemporaryDir tmp;
  ASSERT_TRUE(QFile::link(tmp.path(), tmp.filePath("link")));
  LocalCopies viaLink(tmp.filePath("link"), "/a");
  EXPECT_FALSE(viaLink.lock());
}

// The launch rule with real copies: the installed copy started while one from elsewhere runs
// ends that one; a copy from elsewhere started while the installed one runs brings it
// forward and is told to end.
TEST(LocalCopies, TheLaunchRuleOnRealCopies) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("copies");
  const std::string installed = tmp.filePath("Applications/Corvane.app").toStdString();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(installed)));
  const std::string elsewhere = tmp.filePath("Downloads/Corvane.app").toStdString();

  Copy first(folder, elsewhere);
  SingleInstanceInput in{
      .bundlePath = elsewhere, .installedPath = installed, .installedExists = false};
  EXPECT_EQ(ensureSingleInstance(in, first.list), LaunchDecision::proceed);

  Copy inst(folder, installed);
  in = {.bundlePath = installed, .installedPath = installed, .installedExists = true};
  EXPECT_EQ(ensureSingleInstance(in, inst.list), LaunchDecision::proceed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.terminated == 1; }, kWaitMs));

  Copy late(folder, elsewhere);
  in = {.bundlePath = elsewhere, .installedPath = installed, .installedExists = true};
  EXPECT_EQ(ensureSingleInstance(in, late.list), LaunchDecision::exitNow);
  ASSERT_TRUE(QTest::qWaitFor([&] { return inst.activated == 1; }, kWaitMs));
  // The copy that ends did not join: nobody sees it.
  Copy probe(folder, "/probe");
  EXPECT_EQ(probe.list.others().size(), 2u);  // first (not yet gone in this test) and inst
}

}  // namespace
}  // namespace corvane::app
