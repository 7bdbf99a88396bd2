#include "internal/power/power.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "internal/power/power_fixture.h"

namespace corvane::power {
namespace {

using testing::FakeSource;

TEST(Power, EventNames) {
  EXPECT_EQ(String(1), "sleep");
  EXPECT_EQ(String(2), "wake");
  EXPECT_EQ(String(0), "unknown");
  EXPECT_EQ(String(3), "unknown");
}

TEST(Power, SleepAcknowledgedAfterHandlerAndHandlerReplaced) {
  auto src = std::make_unique<FakeSource>();
  FakeSource* fake = src.get();
  Watcher w(std::move(src));
  ASSERT_TRUE(w.Watch([&](Event e) { fake->Note("first " + String(e)); }));
  fake->Push(Event::kSleep);
  fake->WaitLog(2);
  EXPECT_EQ(fake->Log(), (std::vector<std::string>{"first sleep", "ack sleep"}));

  ASSERT_TRUE(w.Watch([&](Event e) { fake->Note("second " + String(e)); }));
  fake->Push(Event::kWake);
  fake->WaitLog(4);
  EXPECT_EQ(fake->Log()[2], "second wake");

  w.Detach();
  fake->Push(Event::kWake);
  fake->WaitLog(5);
  EXPECT_EQ(fake->Log().back(), "done wake");  // no handler: nothing but the delivery itself
}

// Detaching while the handler runs waits for it: the handler's owner may go away right after.
TEST(Power, DetachWaitsForACallUnderWay) {
  auto src = std::make_unique<FakeSource>();
  FakeSource* fake = src.get();
  Watcher w(std::move(src));
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<bool> returned{false};
  ASSERT_TRUE(w.Watch([&](Event) {
    entered.set_value();
    go.wait();
    returned = true;
  }));
  fake->Push(Event::kSleep);
  entered.get_future().wait();
  std::atomic<bool> detaching{false};
  bool handler_done_at_detach = false;
  std::jthread detacher([&] {
    detaching = true;
    w.Detach();
    handler_done_at_detach = returned;
  });
  while (!detaching) std::this_thread::yield();
  // Give a detach that does not wait the chance to return early; one that waits never can.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.set_value();
  detacher.join();
  EXPECT_TRUE(handler_done_at_detach);
  fake->WaitLog(1);
}

#if defined(__linux__)
// On Linux the failure names what Linux lacked, not the Mac's call.
TEST(Power, LinuxFailureReadsAsLinux) {
  const std::string failure = PlatformSource()->Failure();
  EXPECT_NE(failure.find("logind"), std::string::npos) << failure;
  EXPECT_EQ(failure.find("IORegister"), std::string::npos) << failure;
}
#endif

TEST(Power, RegistrationFailureIsReportedOnce) {
  Watcher w(std::make_unique<FakeSource>(/*fail=*/true));
  auto st = w.Watch([](Event) {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "power: IORegisterForSystemPower failed");
  EXPECT_TRUE(w.Watch([](Event) {}));  // no retry, no report
}

}  // namespace
}  // namespace corvane::power
