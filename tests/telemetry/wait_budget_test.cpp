#include "telemetry/wait_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel {
namespace {

using Clock = WaitBudget::Clock;
using std::chrono::milliseconds;

int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// The accounting on a clock of the test's own: waits begin and end at
// given milliseconds, and what is left is read at the end.
TEST(WaitBudgetTest, ChargesTheTimeWithAWaitUnderWayOnce) {
  struct Step {
    char kind;  // 'b': a wait begins, 'e': one ends
    int atMs;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    int readAtMs;
    int remainingMs;
  } cases[] = {
      {"no wait", {}, 5000, 1000},
      {"one wait", {{'b', 0}, {'e', 300}}, 300, 700},
      {"one after the other",
       {{'b', 0}, {'e', 300}, {'b', 500}, {'e', 900}},
       1000,
       300},
      {"two at once", {{'b', 0}, {'b', 200}, {'e', 500}, {'e', 700}}, 700, 300},
      {"one under way", {{'b', 100}}, 500, 600},
      {"spent, never below zero", {{'b', 0}, {'e', 4000}}, 4000, 0},
      {"an end without a begin", {{'e', 100}}, 100, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WaitBudget budget(milliseconds(1000));
    const Clock::time_point zero = Clock::now();
    for (const Step& step : c.steps) {
      if (step.kind == 'b')
        budget.begin(zero + milliseconds(step.atMs));
      else
        budget.end(zero + milliseconds(step.atMs));
    }
    const Clock::time_point read = zero + milliseconds(c.readAtMs);
    EXPECT_EQ(budget.remaining(read).count(), c.remainingMs);
    EXPECT_EQ(budget.spent(read), c.remainingMs == 0);
  }
}

// Every wait under way runs out at the same moment; once the budget is
// spent, a wait that begins has no time at all.
TEST(WaitBudgetTest, WaitsUnderWayShareOneDeadline) {
  WaitBudget budget(milliseconds(1000));
  const Clock::time_point zero = Clock::now();
  EXPECT_EQ(budget.begin(zero), zero + milliseconds(1000));
  EXPECT_EQ(budget.begin(zero + milliseconds(400)), zero + milliseconds(1000));
  budget.end(zero + milliseconds(600));
  budget.end(zero + milliseconds(600));
  EXPECT_EQ(budget.begin(zero + milliseconds(700)), zero + milliseconds(1100));
  budget.end(zero + milliseconds(1200));
  EXPECT_EQ(budget.begin(zero + milliseconds(1300)), zero + milliseconds(1300));
  budget.end(zero + milliseconds(1300));
}

// Real waits on a condition variable, as the event posting layer makes
// them: what nothing ends stops when the budget is spent, and every wait
// after it returns at once.
TEST(WaitBudgetTest, AWaitForWhatNeverComesEndsTheBudgetAndLaterOnesAtOnce) {
  constexpr int kBudgetMs = 300;
  WaitBudget budget{milliseconds(kBudgetMs)};
  std::mutex lock;
  std::condition_variable wake;
  std::unique_lock<std::mutex> held(lock);
  const auto never = [] { return false; };

  auto start = Clock::now();
  EXPECT_FALSE(budget.wait(wake, held, never));
  const int64_t first = millisecondsSince(start);
  EXPECT_GE(first, kBudgetMs);
  EXPECT_LT(first, kBudgetMs + 1000);
  EXPECT_TRUE(budget.spent(Clock::now()));

  start = Clock::now();
  EXPECT_FALSE(budget.wait(wake, held, never));
  EXPECT_FALSE(
      budget.waitUntil(wake, held, Clock::now() + milliseconds(5000), never));
  // Either wait alone would take the budget again if it waited at all; a
  // loaded machine may take some milliseconds to return.
  EXPECT_LT(millisecondsSince(start), kBudgetMs);
  // A condition that holds is still reported, however spent the budget.
  EXPECT_TRUE(budget.wait(wake, held, [] { return true; }));
}

// A wait that its condition ends, or its own earlier limit, takes only
// what it waited.
TEST(WaitBudgetTest, AWaitTakesOnlyWhatItWaited) {
  WaitBudget budget{milliseconds(2000)};
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;
  std::thread helper([&] {
    std::this_thread::sleep_for(milliseconds(200));
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    wake.notify_all();
  });
  std::unique_lock<std::mutex> held(lock);
  EXPECT_TRUE(budget.wait(wake, held, [&] { return done; }));
  held.unlock();
  helper.join();
  held.lock();
  const int64_t afterFirst = budget.remaining(Clock::now()).count();
  EXPECT_LE(afterFirst, 1800);
  EXPECT_GT(afterFirst, 1000);

  const auto start = Clock::now();
  EXPECT_FALSE(budget.waitUntil(wake, held, start + milliseconds(150),
                                [] { return false; }));
  EXPECT_GE(millisecondsSince(start), 150);
  const int64_t afterSecond = budget.remaining(Clock::now()).count();
  EXPECT_LE(afterSecond, afterFirst - 150);
  EXPECT_GT(afterSecond, afterFirst - 1000);
}

// Two threads that wait at the same time draw on the budget together: both
// end when it is spent, after its length, not after twice its length.
TEST(WaitBudgetTest, TwoThreadsWaitingAtOnceSpendItTogether) {
  constexpr int kBudgetMs = 400;
  WaitBudget budget{milliseconds(kBudgetMs)};
  std::mutex lock;
  std::condition_variable wake;
  const auto start = Clock::now();
  int64_t ended[2] = {0, 0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&, i] {
      if (i == 1)
        std::this_thread::sleep_for(milliseconds(100));
      std::unique_lock<std::mutex> held(lock);
      budget.wait(wake, held, [] { return false; });
      ended[i] = millisecondsSince(start);
    });
  }
  for (std::thread& waiter : waiters)
    waiter.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(ended[i], kBudgetMs) << i;
    EXPECT_LT(ended[i], kBudgetMs + 1000) << i;
  }
  std::lock_guard<std::mutex> held(lock);
  EXPECT_TRUE(budget.spent(Clock::now()));
}

}  // namespace
}  // namespace korvel
