#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;

std::string fileName(const std::string& path) {
  return fs::path(path).filename().string();
}

bool listed(ProcessId id, const std::string& exeName) {
  std::vector<ProcessEntry> processes;
  if (!processSnapshot(&processes))
    return false;
  for (const ProcessEntry& p : processes) {
    if (p.id == id && p.exeName == exeName)
      return true;
  }
  return false;
}

TEST(ProcessTest, TheSnapshotListsThisProcessByItsFileName) {
  const std::string self =
      modulePath(moduleContaining(reinterpret_cast<const void*>(&fileName)));
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(listed(currentProcessId(), fileName(self)));
}

// Counted against the threads the process has while three of its own are
// waiting, since a runtime may start threads of its own on the way (a
// sanitizer's, for one).
TEST(ProcessTest, TheThreadCountFollowsThreadsStartedAndJoined) {
  const ProcessId self = currentProcessId();
  ASSERT_GT(processThreadCount(self), 0u);
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      std::unique_lock<std::mutex> guard(lock);
      ++started;
      changed.notify_all();
      changed.wait(guard, [&] { return release; });
    });
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return started == 3; });
  }
  const size_t during = processThreadCount(self);
  EXPECT_GE(during, 4u);
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
  }
  changed.notify_all();
  for (auto& thread : threads)
    thread.join();
  // A joined thread may take a moment more to leave the system's count.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (processThreadCount(self) != during - 3 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(processThreadCount(self), during - 3);
  EXPECT_EQ(processThreadCount(0), 0u);
}

TEST(ProcessTest, StartPassesTheSplitCommandLineAndTheWorkingFolder) {
  test::TempDir dir("korvel process");
  const std::string folder = dir.file("work folder");
  fs::create_directories(folder);
  const std::string program = dir.file(
      "helper copy" + fs::path(test::helperPath()).extension().string());
  ASSERT_TRUE(test::copyHelper(program));
  const std::string out = dir.file("args.txt");
  const std::string commandLine = "\"" + program + "\" args " +
                                  test::quoteArgument(out) +
                                  " \"two words\" a\\\\\\\"b";
  ProcessId id = 0;
  ASSERT_TRUE(startProcess(program, commandLine, folder, &id));
  int exitCode = -1;
  ASSERT_TRUE(waitForProcessExit(id, kWaitMs, &exitCode));
  EXPECT_EQ(exitCode, 0);
  const std::string expected =
      "5\n" + program + "\nargs\n" + out + "\ntwo words\na\\\"b\ncwd=";
  ASSERT_TRUE(test::waitForFile(out, kWaitMs));
  const std::string text = test::readFileBytes(out);
  ASSERT_EQ(text.compare(0, expected.size(), expected), 0) << text;
  std::string cwd = text.substr(expected.size());
  cwd.pop_back();  // the line end
  EXPECT_TRUE(fs::equivalent(cwd, folder)) << cwd;
}

TEST(ProcessTest, TheExitCodeIsReported) {
  ProcessId id = test::startHelper({"exit", "7"});
  ASSERT_NE(id, 0u);
  int exitCode = -1;
  ASSERT_TRUE(waitForProcessExit(id, kWaitMs, &exitCode));
  EXPECT_EQ(exitCode, 7);
}

TEST(ProcessTest, AMissingProgramDoesNotStart) {
  test::TempDir dir("korvel-process");
  const std::string program = dir.file("missing.exe");
  ProcessId id = 0;
  EXPECT_FALSE(startProcess(program, "\"" + program + "\"", dir.path(), &id));
}

TEST(ProcessTest, ATerminatedProcessLeavesTheSnapshot) {
  ProcessId id = test::startHelper({"sleep", "60000"});
  ASSERT_NE(id, 0u);
  test::ProcessGuard guard(id);
  const std::string name = fileName(test::helperPath());
  EXPECT_TRUE(listed(id, name));
  EXPECT_FALSE(waitForProcessExit(id, 50, nullptr));
  ASSERT_TRUE(terminateProcess(id, 0));
  ASSERT_TRUE(waitForProcessExit(id, kWaitMs, nullptr));
  EXPECT_FALSE(listed(id, name));
}

// The hook hears the code the process ends with, before it ends; a second
// ending that comes while the hook runs waits, and the first one's code
// stands.
TEST(ProcessExitTest, TheHookRunsFirstAndTheFirstEndingWins) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setExitHook([](int code) {
          std::fprintf(stderr, "hook %d\n", code);
          // Never destroyed: the process ends before.
          static std::thread* second = new std::thread([] { exitProcess(9); });
          (void)second;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        exitProcess(7);
      },
      ::testing::ExitedWithCode(7), "^hook 7\n$");
}

}  // namespace
}  // namespace platform
}  // namespace korvel
