// The stop requests of a POSIX process: SIGTERM and SIGINT reach the
// handler on the watching thread, once, and the process's own handling
// comes back when the watch ends.

#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace korvel {
namespace platform {
namespace {

// The threads of this process. A thread is made and joined first: a
// sanitizer starts a thread of its own with the process's second one.
size_t ownThreads() {
  std::thread([] {}).join();
  size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    static_cast<void>(entry);
    ++count;
  }
  return count;
}

std::atomic<int> g_earlierHandlerCalls{0};
void earlierHandler(int) {
  ++g_earlierHandlerCalls;
}

// The handler's calls, and the thread they came on.
struct Calls {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  std::thread::id thread;

  void record() {
    {
      std::lock_guard<std::mutex> guard(lock);
      ++count;
      thread = std::this_thread::get_id();
    }
    changed.notify_all();
  }
  bool waitFor(int wanted) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10),
                            [&] { return count >= wanted; });
  }
};

TEST(StopSignalsPosixTest, EachSignalStopsOnceOnTheWatchingThread) {
  for (const int signal : {SIGTERM, SIGINT}) {
    // What the process did with the signal before the watch.
    struct sigaction earlier = {};
    earlier.sa_handler = earlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction saved = {};
    ASSERT_EQ(sigaction(signal, &earlier, &saved), 0);
    g_earlierHandlerCalls = 0;

    const size_t threads = ownThreads();
    Calls calls;
    StopSignals watch;
    ASSERT_TRUE(watch.start([&calls] { calls.record(); }));
    EXPECT_TRUE(watch.watching());
    EXPECT_FALSE(watch.start([] {})) << "one watch at a time";
    EXPECT_EQ(ownThreads(), threads + 1);

    ASSERT_EQ(kill(getpid(), signal), 0);
    ASSERT_TRUE(calls.waitFor(1)) << "signal " << signal;
    EXPECT_NE(calls.thread, std::this_thread::get_id());
    // Further requests while the stop is under way call nothing.
    ASSERT_EQ(kill(getpid(), signal), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(g_earlierHandlerCalls.load(), 0);

    watch.stop();
    EXPECT_FALSE(watch.watching());
    EXPECT_EQ(ownThreads(), threads);
    // The earlier handling is back.
    ASSERT_EQ(kill(getpid(), signal), 0);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_earlierHandlerCalls.load() == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_earlierHandlerCalls.load(), 1);
    EXPECT_EQ(calls.count, 1);
    sigaction(signal, &saved, nullptr);
  }
}

// A watch that ends and starts again takes the next request afresh.
TEST(StopSignalsPosixTest, ASecondWatchTakesTheNextRequest) {
  for (int round = 0; round < 3; ++round) {
    Calls calls;
    StopSignals watch;
    ASSERT_TRUE(watch.start([&calls] { calls.record(); }));
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_TRUE(calls.waitFor(1)) << "round " << round;
  }
}

}  // namespace
}  // namespace platform
}  // namespace korvel
