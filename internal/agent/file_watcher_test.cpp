#include "internal/agent/file_watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/base/tempfolder.h"

namespace corvane::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The platform's watcher over one folder: quiet, then a new entry, then the end of its context.
TEST(FileWatcherTest, WaitsForEventsUntilTheTimeoutOrTheEndOfItsContext) {
  TempFolder folder{"corvane-watch"};
  const fs::path dir = folder.path();
  auto made = NewFileWatcher();
  ASSERT_TRUE(made) << made.error().text;
  FileWatcher& w = **made;
  ASSERT_TRUE(w.Add(dir.string()));

  auto quiet = w.Wait(Ctx::Background(), 150ms);
  ASSERT_TRUE(quiet) << quiet.error().text;
  EXPECT_TRUE(quiet->empty());

  std::jthread writer([&] {
    std::this_thread::sleep_for(150ms);
    std::ofstream(dir / "new.plist") << "x";
  });
  auto got = w.Wait(Ctx::Background(), 5s);
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_FALSE(got->empty());
  // inotify names the entry; kqueue, the folder whose entries changed.
  const std::string path = got->front().path;
  EXPECT_TRUE(path == (dir / "new.plist").string() || path == dir.string()) << path;
  EXPECT_FALSE(got->front().attribute_only);
  writer.join();
  // The write that follows the creation may come in a later read.
  for (int i = 0; i < 20; ++i) {
    auto more = w.Wait(Ctx::Background(), 200ms);
    ASSERT_TRUE(more) << more.error().text;
    if (more->empty()) break;
  }

  Ctx ctx = Ctx::Background().WithCancel();
  std::jthread cancel([&] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto ended = w.Wait(ctx, 10s);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is(ErrorCode::kCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// The shared wait keeps slicing while slices read nothing and stops at the first that reads or
// fails, each slice no longer than 100 ms nor than the time left.
TEST(FileWatcherTest, SlicesStopAtEventsOrFailure) {
  struct Case {
    const char* name;
    int answer_at;  // the slice that answers; -1: none does
    bool fails;
  };
  for (const Case& c :
       {Case{"events on the third", 2, false}, Case{"failure on the second", 1, true},
        Case{"nothing until the timeout", -1, false}}) {
    SCOPED_TRACE(c.name);
    int slices = 0;
    std::chrono::milliseconds longest{0};
    auto r = WaitInSlices(Ctx::Background(), 250ms,
                          [&](std::chrono::milliseconds most) -> Result<std::vector<FileEvent>> {
                            longest = std::max(longest, most);
                            std::this_thread::sleep_for(most);
                            if (slices++ != c.answer_at) return std::vector<FileEvent>{};
                            if (c.fails) return Fail("watch: broken");
                            return std::vector<FileEvent>{{"/x", false}};
                          });
    EXPECT_LE(longest, 100ms);
    if (c.answer_at < 0) {
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->empty());
      EXPECT_GE(slices, 3);
    } else {
      EXPECT_EQ(slices, c.answer_at + 1);
      EXPECT_EQ(r.has_value(), !c.fails);
    }
  }
}

}  // namespace
}  // namespace corvane::agent
