// A whole interactive install under Wine driven by the keyboard alone: the
// installer program as a child process, its window given the X server's
// keyboard and typed into with xdotool (real key events through the X
// server and Wine's keyboard driver, as a user's keys arrive), from the
// options page to the finished page and the exit.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window_link.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "ui/main_wnd.h"

namespace korvel {
namespace e2e {
namespace {

constexpr unsigned kInstallLimitMs = 120000;
constexpr int kWaitLimitMs = 30000;
// Milliseconds between two keys: time for the window to take each one.
constexpr char kKeyDelay[] = "150";

class KeyboardRunTest : public RunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunTest::SetUp());
    world_->removeAfterwards("korvel", "Korvel");
  }

  // Runs xdotool with `args` and returns its exit code (-1 when it did
  // not end in time), with what it said in `output`. Wine starts a program
  // of the machine it runs on as it is, but with no Windows process to
  // wait for; so a shell runs it, with its output in a file and its exit
  // code written to another when it is done, and with a time limit of its
  // own, so that nothing of it outlives the test (a program still running
  // would keep CTest waiting on the output it inherited).
  int xdotool(const std::vector<std::string>& args, std::string* output) {
    const std::string stem = "/tmp/" + test::uniqueName("korvel-xdotool");
    std::string command = "timeout 30 xdotool";
    for (const std::string& arg : args)
      command += " '" + arg + "'";
    command += " >" + stem + ".log 2>&1; echo $? >" + stem + ".part; mv " +
               stem + ".part " + stem + ".rc";
    // (Its process id is always 0: there is no Windows process.)
    startInstaller(test_support::nativePath("/bin/sh"), {"-c", command});
    const std::string rc = test_support::nativePath(stem + ".rc");
    const bool ended = test::waitForFile(rc, kWaitLimitMs + 5000);
    *output = test::readFileBytes(test_support::nativePath(stem + ".log"));
    const std::string code = test::readFileBytes(rc);
    std::remove(rc.c_str());
    std::remove(test_support::nativePath(stem + ".log").c_str());
    return ended ? std::atoi(code.c_str()) : -1;
  }
};

TEST_F(KeyboardRunTest, KeysAloneInstallFromTheAgreementToTheFinish) {
  publishProduct();
  const platform::ProcessId installer = startInstaller(installerProgram(), {});
  test::ProcessGuard guard(installer);
  ASSERT_NE(installer, 0u);
  // The window is up once the dictionary has been asked (its answer
  // decides the agreement's first state: not given for this product).
  ASSERT_TRUE(waitUntil(
      [&] {
        return !maker_->apiRequests().empty() &&
               platform::findWindowByClass(CMainWnd::className());
      },
      kWaitLimitMs))
      << "the wizard's window did not open";

  // Wine names the X window's class after the program's file name.
  std::string said;
  ASSERT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--classname",
                     "korvel_setup", "windowfocus", "--sync"},
                    &said),
            0)
      << "xdotool gave no installer window the keyboard: " << said;
  // The agreement has the focus (install waits for it): once round the
  // page's six controls back to it, Space gives it, Tab goes on to
  // install, Enter presses it.
  std::vector<std::string> keys = {"key", "--delay", kKeyDelay};
  for (int i = 0; i < 6; ++i)
    keys.push_back("Tab");
  for (const char* key : {"space", "Tab", "Return"})
    keys.push_back(key);
  ASSERT_EQ(xdotool(keys, &said), 0) << said;

  // The install runs to the finished page, starts the product and ends.
  const InstallerExit exit = waitForInstaller(installer, kInstallLimitMs);
  ASSERT_TRUE(exit.ended) << "the keys did not install";
  EXPECT_EQ(exit.code, 0);
  const std::string dir = world_->installDir("korvel");
  expectProductFiles(dir);
  expectProductStarted(dir);
  // The press went the way of a click.
  EXPECT_TRUE(maker_->waitForEvent("installer_install_click", 10000));
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
