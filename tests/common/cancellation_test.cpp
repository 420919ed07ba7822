#include "common/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

TEST(CancellationTest, AWaitIsWokenAtOnceByTheStop) {
  Cancellation cancel;
  const auto start = Clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel.cancel();
  });
  EXPECT_TRUE(cancel.waitFor(milliseconds(60000)));
  stopper.join();
  EXPECT_LT(msSince(start), 1000);
  // Once stopped, every wait returns at once.
  const auto again = Clock::now();
  EXPECT_TRUE(cancel.waitFor(milliseconds(60000)));
  EXPECT_TRUE(waitUnlessCancelled(&cancel, milliseconds(60000)));
  EXPECT_LT(msSince(again), 1000);  // against 60 s each, on a loaded machine
}

TEST(CancellationTest, AWaitWithoutAStopLastsItsTime) {
  Cancellation cancel;
  const auto start = Clock::now();
  EXPECT_FALSE(cancel.waitFor(milliseconds(50)));
  EXPECT_GE(msSince(start), 50);
  EXPECT_FALSE(cancel.cancelled());
  EXPECT_FALSE(waitUnlessCancelled(nullptr, milliseconds(1)));
  EXPECT_FALSE(isCancelled(nullptr));
}

// A wait of its own, under its own lock, woken through a callback: the
// stop that comes between the look at the flag and the wait is not lost.
TEST(CancellationTest, ACallbackWakesAWaitOfItsOwn) {
  for (int round = 0; round < 200; ++round) {
    Cancellation cancel;
    std::mutex lock;
    std::condition_variable changed;
    auto wake = cancel.onCancel([&] {
      { std::lock_guard<std::mutex> guard(lock); }
      changed.notify_all();
    });
    std::thread stopper([&] { cancel.cancel(); });
    {
      std::unique_lock<std::mutex> guard(lock);
      ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10),
                                   [&] { return cancel.cancelled(); }))
          << "round " << round;
    }
    stopper.join();
  }
}

TEST(CancellationTest, CallbacksRunOnceAndOnlyWhileSubscribed) {
  Cancellation cancel;
  int kept = 0;
  int dropped = 0;
  auto keep = cancel.onCancel([&] { ++kept; });
  {
    auto drop = cancel.onCancel([&] { ++dropped; });
  }
  cancel.cancel();
  cancel.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  // One registered after the stop runs at once, on the caller's thread.
  int late = 0;
  auto after = cancel.onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// A subscription that goes while its callback runs on the stopping thread
// waits for it, so the callback never outlives what it uses.
TEST(CancellationTest, ASubscriptionThatGoesWaitsForItsRunningCallback) {
  Cancellation cancel;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  auto subscription =
      std::make_unique<Cancellation::Subscription>(cancel.onCancel([&] {
        entered = true;
        std::this_thread::sleep_for(milliseconds(200));
        finished = true;
      }));
  std::thread stopper([&] { cancel.cancel(); });
  while (!entered)
    std::this_thread::yield();
  subscription.reset();
  EXPECT_TRUE(finished);
  stopper.join();
}

}  // namespace
}  // namespace korvel
