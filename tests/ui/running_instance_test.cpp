#include "ui/running_instance.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/ui_language.h"
#include "platform/process.h"
#include "platform/window_link.h"
#include "platform_test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Upper limit in milliseconds for a wait on a helper's file or on a process exit.
constexpr int kWaitMs = 10000;

// Answers the questions as told and counts them.
class FakePrompts : public RunningInstancePrompts {
 public:
  std::vector<bool> closeAnswers;  // one per message box, in order
  // The default of 1 agrees to end the product; a test that declines sets 0.
  int endAnswer = 1;
  int closeAsked = 0;
  int endAsked = 0;
  std::string lastPrompt;

  // Once the scripted answers run out the reply is No, so a caller that keeps asking while the
  // window stays comes to an end. With closeAnswers = {true}, the first call reads index 0 and
  // returns true; a second finds 1 < 1 false and returns false.
  bool askToCloseProduct(const std::string& caption,
                         const std::string& text) override {
    EXPECT_FALSE(caption.empty());
    EXPECT_FALSE(text.empty());
    const size_t i = static_cast<size_t>(closeAsked++);
    return i < closeAnswers.size() && closeAnswers[i];
  }
  int askToEndProduct(const std::string& prompt) override {
    ++endAsked;
    lastPrompt = prompt;
    return endAnswer;
  }
};

// A running product played by the helper: a window of a class of its own,
// or processes with executable names of their own.
class RunningInstanceTest : public ::testing::Test {
 protected:
  // Termination may complete after the call returns, so the exit is waited for as well. The
  // sandbox is destroyed only after TearDown, when the helpers should no longer be using files in
  // it.
  void TearDown() override {
    for (platform::ProcessId id : started_) {
      platform::terminateProcess(id, 0);
      platform::waitForProcessExit(id, kWaitMs, nullptr);
    }
  }

  // Starts a product window that ignores the first `ignore` commands.
  std::string startWindow(int ignore = 0) {
    const std::string className = test::uniqueName("KorvelProduct");
    // The names of the `.ready` and `.meta` files derive from this path, so a second startWindow
    // in one test would redirect the checks to the newer window.
    received_ = sandbox_.dir().file(className + ".bin");
    platform::ProcessId id = test::startHelper(
        {"window", className, received_, std::to_string(ignore)});
    EXPECT_NE(id, 0u);
    started_.push_back(id);
    // The helper creates its window in another process. Without this wait a test could search for
    // the class too early and take the product for absent.
    EXPECT_TRUE(test::waitForFile(received_ + ".ready", kWaitMs));
    return className;
  }

  // Starts a sleeping process whose executable is called `name`.
  platform::ProcessId startNamed(const std::string& name) {
    const std::string program = sandbox_.dir().file(name);
    // A second process of the same name reuses the copy, which may be running by then and could
    // not be overwritten on Windows.
    if (!fs::exists(program)) {
      EXPECT_TRUE(test::copyHelper(program));
    }
    platform::ProcessId id = test::startHelper({"sleep", "60000"}, program);
    EXPECT_NE(id, 0u);
    started_.push_back(id);
    return id;
  }

  // A zero timeout turns the wait into a poll: it answers at once, and a process that has not
  // exited counts as alive.
  bool alive(platform::ProcessId id) {
    return !platform::waitForProcessExit(id, 0, nullptr);
  }

  // The window class matches no window, so only the two executable names can lead to the product.
  RunningProduct product(const std::string& first, const std::string& second) {
    return RunningProduct{test::uniqueName("KorvelNoWindow"), first, second};
  }

  test::PlatformSandbox sandbox_;
  std::string received_;
  // Filled by both start functions and emptied of running processes in TearDown, even when a
  // failed ASSERT ends the test early.
  std::vector<platform::ProcessId> started_;
};

TEST_F(RunningInstanceTest, TheProductWindowReceivesExactlyTheExitCommand) {
  const std::string className = startWindow();
  ASSERT_TRUE(sendExitCommand(className));
  ASSERT_TRUE(test::waitForFile(received_ + ".meta", kWaitMs));
  const std::string bytes = test::readFileBytes(received_);
  // The text is 19 characters long: two braces, the quoted 10-character key, a colon and the
  // quoted 6-character value. A terminating zero sent along would make it 20.
  EXPECT_EQ(bytes.size(), 19u);
  EXPECT_EQ(bytes, "{\"callname\":\"exit\"}");
  EXPECT_EQ(test::readFileBytes(received_ + ".meta"),
            "wparam=1 tag=0 size=19 ignored=0\n");
}

TEST_F(RunningInstanceTest, WithoutAProductWindowNothingIsSentOrAsked) {
  EXPECT_FALSE(sendExitCommand(test::uniqueName("KorvelNoWindow")));
  FakePrompts prompts;
  // No window counts as success here, whereas sendExitCommand reports false because it had nobody
  // to send to.
  EXPECT_TRUE(closeRunningProduct(test::uniqueName("KorvelNoWindow"), prompts));
  EXPECT_EQ(prompts.closeAsked, 0);
}

TEST_F(RunningInstanceTest, AProductThatExitsIsClosedWithoutAQuestion) {
  const std::string className = startWindow();
  FakePrompts prompts;
  EXPECT_TRUE(closeRunningProduct(className, prompts));
  EXPECT_EQ(prompts.closeAsked, 0);
  EXPECT_FALSE(platform::findWindowByClass(className));
}

TEST_F(RunningInstanceTest, TheUserIsAskedAgainWhileTheWindowStays) {
  // The product ignores the first command; Yes sends another, which it
  // obeys.
  const std::string className = startWindow(1);
  FakePrompts prompts;
  // One Yes has to be enough: command 1 is ignored, the question is answered Yes, and command 2 is
  // obeyed. A second question would get No from the exhausted list and turn the result false.
  prompts.closeAnswers = {true};
  EXPECT_TRUE(closeRunningProduct(className, prompts));
  EXPECT_EQ(prompts.closeAsked, 1);
  ASSERT_TRUE(test::waitForFile(received_ + ".meta", kWaitMs));
  EXPECT_EQ(test::readFileBytes(received_ + ".meta"),
            "wparam=1 tag=0 size=19 ignored=1\n");
}

TEST_F(RunningInstanceTest, NoToTheQuestionLeavesTheProductRunning) {
  // Five ignored commands are more than this test lets through, so the window cannot vanish by
  // obeying and only the No ends the attempt.
  const std::string className = startWindow(5);
  FakePrompts prompts;
  prompts.closeAnswers = {false};
  EXPECT_FALSE(closeRunningProduct(className, prompts));
  EXPECT_EQ(prompts.closeAsked, 1);
  EXPECT_TRUE(platform::findWindowByClass(className));
}

TEST_F(RunningInstanceTest, ProcessesAreFoundAndTerminatedByName) {
  const std::string name = test::uniqueName("KorvelProbe") + ".exe";
  const platform::ProcessId a = startNamed(name);
  const platform::ProcessId b = startNamed(name);
  // Searching for the upper-case spelling shows that letter case does not matter in the match.
  std::string upper = name;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(isProcessRunning(upper));
  EXPECT_FALSE(isProcessRunning(test::uniqueName("KorvelAbsent") + ".exe"));

  EXPECT_TRUE(terminateProcessesByName(name));
  EXPECT_TRUE(platform::waitForProcessExit(a, kWaitMs, nullptr));
  EXPECT_TRUE(platform::waitForProcessExit(b, kWaitMs, nullptr));
  EXPECT_FALSE(isProcessRunning(name));
  EXPECT_TRUE(terminateProcessesByName(name));  // nothing left: still true
}

TEST_F(RunningInstanceTest, AtStartOnlyTheFirstNameIsTerminatedWhenBothRun) {
  const std::string first = test::uniqueName("KorvelFirst") + ".exe";
  const std::string second = test::uniqueName("KorvelSecond") + ".exe";
  const platform::ProcessId a = startNamed(first);
  const platform::ProcessId b = startNamed(second);
  shutDownProductAtStart(product(first, second));
  // The wait also orders the two calls: if the first process were still listed, the next call
  // would choose its name again and leave the second alone.
  EXPECT_TRUE(platform::waitForProcessExit(a, kWaitMs, nullptr));
  EXPECT_TRUE(alive(b));

  // With the first gone, the second name's turn comes.
  shutDownProductAtStart(product(first, second));
  EXPECT_TRUE(platform::waitForProcessExit(b, kWaitMs, nullptr));
}

TEST_F(RunningInstanceTest, BeforeInstallTheDialogDecidesTheTermination) {
  const std::string first = test::uniqueName("KorvelFirst") + ".exe";
  const std::string second = test::uniqueName("KorvelSecond") + ".exe";
  const platform::ProcessId b = startNamed(second);

  FakePrompts declines;
  declines.endAnswer = 0;
  EXPECT_FALSE(shutDownProductBeforeInstall(product(first, second), declines));
  EXPECT_EQ(declines.endAsked, 1);
  EXPECT_EQ(ansiToUtf8(declines.lastPrompt),
            "Korvel 的程序仍在运行，继续安装将结束这些程序。是否继续？");
  EXPECT_TRUE(alive(b));
  // The question is in the run's language.
  setUiLanguage(UiLanguage::kEnglish);
  FakePrompts english;
  english.endAnswer = 0;
  EXPECT_FALSE(shutDownProductBeforeInstall(product(first, second), english));
  setUiLanguage(UiLanguage::kChinese);
  EXPECT_EQ(english.lastPrompt,
            "Programs of Korvel are still running. Installing ends them. "
            "Continue?");

  FakePrompts agrees;
  EXPECT_TRUE(shutDownProductBeforeInstall(product(first, second), agrees));
  EXPECT_EQ(agrees.endAsked, 1);
  EXPECT_TRUE(platform::waitForProcessExit(b, kWaitMs, nullptr));

  // Nothing running: straight to the install, nobody asked.
  FakePrompts idle;
  EXPECT_TRUE(shutDownProductBeforeInstall(product(first, second), idle));
  EXPECT_EQ(idle.closeAsked + idle.endAsked, 0);
}

TEST_F(RunningInstanceTest, TheInstalledProductHasItsOwnNames) {
  const RunningProduct p = installedProduct();
  EXPECT_FALSE(p.windowClass.empty());
  EXPECT_EQ(p.firstExeName, "Korvel.exe");
  EXPECT_FALSE(p.secondExeName.empty());
  EXPECT_NE(p.firstExeName, p.secondExeName);
}

}  // namespace
}  // namespace korvel
