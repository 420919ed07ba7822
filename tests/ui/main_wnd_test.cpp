// CMainWnd on the headless backend with the default skin and fake services.

#include "ui/main_wnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "accessible_rows.h"
#include "common/text.h"
#include "common/ui_language.h"
#include "fake_services.h"
#include "platform/module.h"
#include "support/test_zip.h"
#include "ui/folder_choice.h"
#include "ui/main_wnd_prompts.h"
#include "uikit/headless/headless.h"

namespace korvel {
namespace {

using uikit::headless::click;

// Runs a CMainWnd on the headless backend: clicks, keys, timer messages and posted tasks go in,
// and control texts, window state and the log in FakeServices are checked. The fixture loads the
// default skin before each test, and a test sets the service fields and then opens the window,
// which reads some of them while it is created. Progress is read from the same fields when a timer
// message arrives. The tests at the end need no fixture: they check the folder built from a
// product id and the exit on an incomplete skin. Control texts pass through the conversion here
// before they are compared with UTF-8 literals.
std::string utf8(const std::string& ansi) {
  return ansiToUtf8(ansi);
}

// SetUp opens no window, because a test may first need to set fields such as programFiles or
// dictionaryAutoAgree that count during creation. The state and the services are members, so they
// outlive a window that TearDown has to close.
class MainWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the old skin is dropped, the zip is chosen, and only then can
    // resources.xml be read out of it.
    uikit::ResourceManager::instance().reset();
    uikit::PaintManager::setResourceType(uikit::ResourceType::kZip);
    ASSERT_TRUE(uikit::PaintManager::setResourceZip(KORVEL_SKIN_ZIP, true, ""));
    ASSERT_TRUE(uikit::PaintManager::loadResource("resources.xml", nullptr));
  }
  void TearDown() override {
    // A test that closed its window itself leaves no instance, so nothing is closed twice. The
    // close comes before the reset below, while the skin is still loaded.
    if (CMainWnd::instance())
      closeWindow();
    // The DPI belongs to the backend, not to a window, so a changed value would carry over into
    // the next test.
    uikit::headless::setSystemDpi(uikit::kBaseDpi);
    uikit::ResourceManager::instance().reset();
  }

  // Initialisation runs inside create(), so the calls it makes are already logged on return. wnd_
  // is not cleared when the window closes; a test that goes on after closeWindow() has to call
  // open() again before it uses tick().
  CMainWnd& open(bool silent = false) {
    state_.productId = "demo";
    state_.testEnvironment = true;
    wnd_ = new CMainWnd(state_, silent, services_);
    // The silent window is created without the visible style and at -1000, -1000, while the normal
    // one gets the skin's 900 x 600.
    uikit::UiHandle h =
        silent ? wnd_->create(nullptr, "demo", uikit::kWsOverlappedWindow, 0,
                              -1000, -1000)
               : wnd_->create(nullptr, "demo",
                              uikit::kWsVisible | uikit::kWsOverlappedWindow, 0,
                              0, 0, 900, 600);
    EXPECT_NE(h, nullptr);
    if (silent)
      wnd_->showWindow(false);
    return *wnd_;
  }

  // Closes the window as the user would and runs the loop to its end.
  int closeWindow() {
    // Sending the close is only half of it: the loop must then run to take the quit, whose code is
    // returned.
    CMainWnd::instance()->sendUiMessage(uikit::kWmClose);
    return uikit::messageLoop();
  }

  // One tick of the running progress timer (a tick of a stopped timer does
  // nothing).
  void tick() {
    // The first call starts the timer; later ones find it running and only send the message, so
    // the ticks of a test belong to one run. No real time passes between them.
    if (!wnd_->hasTimer(CMainWnd::kProgressTimerId))
      wnd_->startProgressTimer();
    wnd_->sendUiMessage(uikit::kWmTimer, CMainWnd::kProgressTimerId);
  }

  // Shared by every window a test opens, so the logs add up unless the test replaces services_.
  InstallState state_;
  FakeServices services_;
  CMainWnd* wnd_ = nullptr;
};

TEST_F(MainWndTest, InitialisationRunsItsStepsInOrder) {
  services_.programFiles = "/opt/programs";
  CMainWnd& wnd = open();
  EXPECT_EQ(CMainWnd::instance(), &wnd);
  EXPECT_EQ(services_.calls, (std::vector<std::string>{
                                 "fetchSetupDictionary", "initTelemetry:1:demo",
                                 "reportStart", "shutDownProductAtStart"}));
  // Opening the window already calls startInstall, unconfirmed. The confirmed call follows an
  // install press, which is why later tests expect {false, true}.
  EXPECT_EQ(services_.starts, std::vector<bool>{false});
  EXPECT_EQ(wnd.pageTabs->getCurSel(), 0);
  EXPECT_EQ(wnd.progressBar->getValue(), 0);
  // The last folder is "Korvel", not the product id "demo" that open() sets.
  EXPECT_EQ(wnd.folderEdit->getText(),
            std::string("/opt/programs") + platform::kPathSeparator + "Korvel");
  EXPECT_EQ(utf8(wnd.getWindowClassName()), "Korvel安装向导");
}

TEST_F(MainWndTest, SilentStartConfirmsTheInstallAtOnce) {
  CMainWnd& wnd = open(true);
  // A single entry: the silent start is confirmed from the outset and has no unconfirmed call
  // before it.
  EXPECT_EQ(services_.starts, std::vector<bool>{true});
  EXPECT_FALSE(uikit::headless::getWindowState(wnd.getHwnd()).visible);
}

TEST_F(MainWndTest, AutoAgreeTicksTheOptionAndEnablesInstall) {
  services_.dictionaryAutoAgree = true;
  CMainWnd& wnd = open();
  EXPECT_TRUE(wnd.agreementOption->isSelected());
  EXPECT_TRUE(wnd.installButton->isEnabled());
  ASSERT_TRUE(click(wnd.getPaintManager(), "agreementOption"));
  // The button follows the option both ways, so taking the tick away disables it again.
  EXPECT_FALSE(wnd.installButton->isEnabled());
  // click() returns false here because the button is disabled and takes no press.
  EXPECT_FALSE(click(wnd.getPaintManager(), "installBtn"));
  ASSERT_TRUE(click(wnd.getPaintManager(), "agreementOption"));
  EXPECT_TRUE(wnd.installButton->isEnabled());
}

TEST_F(MainWndTest, WithoutAutoAgreeTheSkinsStateStands) {
  CMainWnd& wnd = open();
  EXPECT_FALSE(wnd.agreementOption->isSelected());
  EXPECT_FALSE(wnd.installButton->isEnabled());
  ASSERT_TRUE(click(wnd.getPaintManager(), "agreementOption"));
  EXPECT_TRUE(wnd.installButton->isEnabled());
}

TEST_F(MainWndTest, CustomToggleShowsAndHidesThePanelAndInstallHidesIt) {
  services_.dictionaryAutoAgree = true;
  CMainWnd& wnd = open();
  uikit::Control* panel = wnd.findControl("customPanel");
  ASSERT_NE(panel, nullptr);
  // The panel starts hidden; the first toggle below shows it and the second hides it.
  EXPECT_FALSE(panel->isVisible());
  ASSERT_TRUE(click(wnd.getPaintManager(), "customToggle"));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(wnd.folderEdit->isReallyVisible());
  EXPECT_EQ(wnd.state().lastAction, kActionCustomToggle);
  ASSERT_TRUE(click(wnd.getPaintManager(), "customToggle"));
  EXPECT_FALSE(panel->isVisible());
  // Opened a third time so that the install press has a visible panel to hide.
  ASSERT_TRUE(click(wnd.getPaintManager(), "customToggle"));
  ASSERT_TRUE(click(wnd.getPaintManager(), "installBtn"));
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(wnd.state().lastAction, kActionInstall);
  EXPECT_EQ(services_.starts, (std::vector<bool>{false, true}));
}

TEST_F(MainWndTest, PressesRecordTheirCodesAndOpenTheirPages) {
  CMainWnd& wnd = open();
  EXPECT_EQ(wnd.state().lastAction, kActionNone);
  ASSERT_TRUE(click(wnd.getPaintManager(), "agreementLink"));
  EXPECT_EQ(wnd.state().lastAction, kActionLink1);
  ASSERT_TRUE(click(wnd.getPaintManager(), "privacyLink"));
  EXPECT_EQ(wnd.state().lastAction, kActionLink2);
  ASSERT_EQ(services_.pages.size(), 2u);
  // Only a part of each address is compared, enough to tell that the two links were not swapped.
  EXPECT_NE(services_.pages[0].find("agreement"), std::string::npos);
  EXPECT_NE(services_.pages[1].find("privacy"), std::string::npos);
  ASSERT_TRUE(click(wnd.getPaintManager(), "customToggle"));
  ASSERT_TRUE(click(wnd.getPaintManager(), "browseBtn"));
  EXPECT_EQ(wnd.state().lastAction, kActionBrowse);
  EXPECT_EQ(utf8(services_.browseTitles.at(0)), "从下面选择文件夹:");
  // The launch button leaves the code alone.
  wnd.selectPage(InstallWindow::kFinishedPage);
  ASSERT_TRUE(click(wnd.getPaintManager(), "launchBtn"));
  EXPECT_EQ(services_.calls.back(), "launchProduct");
  // Still the browse code, from the press before the launch.
  EXPECT_EQ(wnd.state().lastAction, kActionBrowse);
}

TEST_F(MainWndTest, BrowsingTakesOnlyAnExistingPath) {
  namespace fs = std::filesystem;
  const fs::path dir = testing_support::freshTestFolder("korvel_ui");
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the window looks for it.
  std::ofstream((dir / "file.txt").string()) << "x";
  services_.programFiles = "/opt/programs";
  CMainWnd& wnd = open();
  const std::string initial = wnd.folderEdit->getText();
  const struct {
    bool chosen;
    std::string path;
    std::string expected;
  } cases[] = {
      {false, dir.string(), initial},  // cancelled
      {true, "", initial},             // virtual item
      {true, (dir / "missing").string(), initial},
      {true, (dir / "file.txt").string(), (dir / "file.txt").string()},
      {true, dir.string(), dir.string()},
  };
  // All cases share one window, so the order of the table counts: the three refused choices come
  // first, while the field still holds its initial text. After an accepted path, that path would
  // be the one to stay. The file.txt case shows that existence is the test, not being a folder.
  for (const auto& c : cases) {
    services_.browseChoice = {c.chosen, c.path};
    wnd.browseForFolder();
    EXPECT_EQ(wnd.folderEdit->getText(), c.expected) << c.path;
  }
  fs::remove_all(dir);
}

TEST_F(MainWndTest, InstallPressAsksBeforeClosingTheRunningProduct) {
  services_.dictionaryAutoAgree = true;
  CMainWnd& wnd = open();
  // Set after open(), so only the install press meets a running product.
  services_.productRunning = true;
  // The user declines in the message dialog, which shows the prompt: no
  // install.
  uikit::headless::postThreadTask([] {
    // This task is posted before the click because the click does not return while the dialog is
    // open; the dialog's own modal loop runs the task, which then ends that loop.
    auto* dialog =
        static_cast<uikit::SkinWindow*>(uikit::headless::getWindowObject(
            uikit::headless::findWindowByClass("KorvelMsgWnd")));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findControl("messageText")->getText(), "running");
    // The dialog must belong to the wizard's window.
    EXPECT_EQ(uikit::headless::getWindowState(dialog->getHwnd()).owner,
              CMainWnd::instance()->getHwnd());
    click(dialog->getPaintManager(), "cancelBtn");
  });
  ASSERT_TRUE(click(wnd.getPaintManager(), "installBtn"));
  // The one entry is the unconfirmed call from opening; the declined press added none.
  EXPECT_EQ(services_.starts, std::vector<bool>{false});
  EXPECT_EQ(wnd.pageTabs->getCurSel(), 0);
  // The press is recorded even though it led to no install.
  EXPECT_EQ(wnd.state().lastAction, kActionInstall);
  // The user agrees: the product goes and the install starts.
  uikit::headless::postThreadTask([] {
    auto* dialog =
        static_cast<uikit::SkinWindow*>(uikit::headless::getWindowObject(
            uikit::headless::findWindowByClass("KorvelMsgWnd")));
    ASSERT_NE(dialog, nullptr);
    click(dialog->getPaintManager(), "okBtn");
  });
  ASSERT_TRUE(click(wnd.getPaintManager(), "installBtn"));
  // "terminate" is the last call because startInstall logs to starts, not to calls.
  EXPECT_EQ(services_.calls.back(), "terminate");
  EXPECT_EQ(services_.starts, (std::vector<bool>{false, true}));
  // A declined product window ends the press before any dialog.
  services_.closeRunningAnswer = false;
  // No task is posted this time, so there would be nobody to answer a dialog. The services return
  // false before they reach the prompt, and starts stays at two.
  ASSERT_TRUE(click(wnd.getPaintManager(), "installBtn"));
  EXPECT_EQ(services_.starts.size(), 2u);
}

TEST_F(MainWndTest, ShutdownPromptsUseTheBoxAndTheMessageDialog) {
  CMainWnd& wnd = open();
  MainWndPrompts prompts(wnd);
  // Starts as something other than null, so the null found later must have come from the hook.
  uikit::UiHandle boxOwner = &wnd;
  uint32_t boxFlags = 0;
  int answer = uikit::kIdYes;
  // The hook holds references to the locals above: changing answer changes the next reply, and the
  // hook has to be removed before the test ends.
  uikit::headless::setMessageBoxHook(
      [&](uikit::UiHandle owner, const std::string& text,
          const std::string& caption, uint32_t flags) {
        boxOwner = owner;
        boxFlags = flags;
        EXPECT_EQ(text, "text");
        EXPECT_EQ(caption, "caption");
        return answer;
      });
  EXPECT_TRUE(prompts.askToCloseProduct("caption", "text"));
  EXPECT_EQ(boxOwner, nullptr);
  // Masked, so that other flags, such as an icon, may be set beside the yes/no bits.
  EXPECT_EQ(boxFlags & uikit::kMbYesNo, uikit::kMbYesNo);
  answer = 7;  // No
  EXPECT_FALSE(prompts.askToCloseProduct("caption", "text"));
  uikit::headless::setMessageBoxHook(nullptr);

  uikit::headless::postThreadTask([] {
    auto* dialog =
        static_cast<uikit::SkinWindow*>(uikit::headless::getWindowObject(
            uikit::headless::findWindowByClass("KorvelMsgWnd")));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findControl("messageText")->getText(), "prompt");
    click(dialog->getPaintManager(), "okBtn");
  });
  // The OK button gives 1; FakeServices treats a 0 from the window's own askToEndProduct as a
  // refusal.
  EXPECT_EQ(prompts.askToEndProduct("prompt"), 1);
}

TEST_F(MainWndTest, AnEmptyFolderShowsTheFieldInsteadOfInstalling) {
  services_.dictionaryAutoAgree = true;
  CMainWnd& wnd = open();
  // Two blanks count as an empty folder.
  wnd.folderEdit->setText("  ");
  ASSERT_TRUE(click(wnd.getPaintManager(), "installBtn"));
  EXPECT_EQ(services_.starts, std::vector<bool>{false});
  // The panel was closed until now; the refused press opened it so that the user sees the field to
  // fill in.
  EXPECT_TRUE(wnd.findControl("customPanel")->isVisible());
}

TEST_F(MainWndTest, MilestonesGoOutOnePerTickWithTheFirstIntervalZero) {
  CMainWnd& wnd = open();
  services_.total = 1000;
  services_.done = 50;
  tick();
  // 50 of 1000 is 5 percent, below the first milestone of 10.
  EXPECT_TRUE(services_.milestones.empty());
  EXPECT_EQ(wnd.statusLabel->getText(), "5.0%");
  // A jump to 35 percent makes 10, 20 and 30 due at once, but each tick sends one: 10 at 9000 with
  // interval 0, 20 at 9100 with 100, and 30 at 9350 with 250. The fourth tick finds nothing due,
  // as 40 is not reached.
  services_.done = 350;
  services_.tick = 9000;
  tick();
  services_.tick = 9100;
  tick();
  services_.tick = 9350;
  tick();
  tick();
  EXPECT_EQ(services_.milestones, (std::vector<std::pair<int32_t, uint32_t>>{
                                      {10, 0}, {20, 100}, {30, 250}}));
  EXPECT_EQ(wnd.progressBar->getValue(), 35);
  EXPECT_EQ(wnd.statusLabel->getText(), "35.0%");
}

TEST_F(MainWndTest, IntervalsWrapAroundTheTickCount) {
  open();
  services_.total = 100;
  // 20 percent makes the milestones 10 and 20 due, one for each of the two ticks.
  services_.done = 20;
  services_.tick = 0xFFFFFF00u;
  tick();
  services_.tick = 0x40;
  tick();
  ASSERT_EQ(services_.milestones.size(), 2u);
  // The unsigned difference 0x40 - 0xFFFFFF00 wraps to 0x140, or 320 ms, across the overflow of
  // the 32-bit count.
  EXPECT_EQ(services_.milestones[1].second, 0x140u);
}

TEST_F(MainWndTest, ATotalOfZeroLeavesPercentZeroAndTheSilentWindowHidden) {
  CMainWnd& wnd = open(true);
  services_.total = 0;
  // Bytes done with a total of 0 must not lead to a division; the percentage stays 0 and the
  // silent window stays hidden.
  services_.done = 500;
  tick();
  EXPECT_EQ(wnd.statusLabel->getText(), "0.0%");
  EXPECT_EQ(wnd.progressBar->getValue(), 0);
  EXPECT_FALSE(wnd.windowShown());
  EXPECT_FALSE(uikit::headless::getWindowState(wnd.getHwnd()).visible);
  EXPECT_TRUE(services_.milestones.empty());
  // Progress shows the window once, still where it was put.
  services_.total = 1000;
  // Now 500 of 1000 gives 50 percent, the first figure above zero, and that brings the window up.
  tick();
  EXPECT_TRUE(wnd.windowShown());
  uikit::headless::WindowState s =
      uikit::headless::getWindowState(wnd.getHwnd());
  EXPECT_TRUE(s.visible);
  // Showing the window does not move it from the place open() gave it.
  EXPECT_EQ(s.rect.left, -1000);
}

// The default skin's 900 x 600 window at 100, 150 and 200 % scaling: its
// size, and the places of the install button (260 wide, centred, below the
// 320-high artwork and a 56-high gap, 54 high) and the close button
// (852,6,892,38).
TEST_F(MainWndTest, TheDefaultSkinIsLaidOutAtTheScreensDpi) {
  struct Case {
    int dpi;
    int cx, cy;
    uikit::UiRect install, close;
  };
  // Each row is the 96 dpi row times dpi / 96: the install button's left edge, (900 - 260) / 2 =
  // 320, becomes 480 at 144 and 640 at 192, and its top, 320 + 56 = 376, becomes 564 and 752.
  const Case cases[] = {
      {96, 900, 600, {320, 376, 580, 430}, {852, 6, 892, 38}},
      {144, 1350, 900, {480, 564, 870, 645}, {1278, 9, 1338, 57}},
      {192, 1800, 1200, {640, 752, 1160, 860}, {1704, 12, 1784, 76}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    // Set while no window is open, so that each window is created at its own scale.
    uikit::headless::setSystemDpi(c.dpi);
    CMainWnd& wnd = open();
    const uikit::UiRect r = uikit::headless::getWindowState(wnd.getHwnd()).rect;
    EXPECT_EQ(r.width(), c.cx);
    EXPECT_EQ(r.height(), c.cy);
    for (const auto& [control, want] :
         {std::pair<uikit::Control*, uikit::UiRect>{wnd.installButton,
                                                    c.install},
          {wnd.findControl("closebtn"), c.close}}) {
      // Stops the test before the pointer is used if the skin has no such control.
      ASSERT_NE(control, nullptr);
      const uikit::UiRect& got = control->getPos();
      EXPECT_EQ(got.left, want.left) << control->getName();
      EXPECT_EQ(got.top, want.top) << control->getName();
      EXPECT_EQ(got.right, want.right) << control->getName();
      EXPECT_EQ(got.bottom, want.bottom) << control->getName();
    }
    // Closed inside the loop, because the next pass opens a new window and instance() knows just
    // one.
    EXPECT_EQ(closeWindow(), 0);
  }
}

TEST_F(MainWndTest, DoneAboveTheTotalShowsTheRealFigureAndAFullBar) {
  CMainWnd& wnd = open();
  services_.total = 1000;
  services_.done = 1200;
  tick();
  // The label keeps the true 120 percent, while the bar is held at its maximum of 100.
  EXPECT_EQ(wnd.statusLabel->getText(), "120.0%");
  EXPECT_EQ(wnd.progressBar->getValue(), 100);
  services_.done = 996;
  tick();
  // 99.6 percent is cut down to 99, not rounded up, so the bar is not full before the last byte.
  EXPECT_EQ(wnd.progressBar->getValue(), 99);
  // Far past the total the figure stays in range.
  services_.total = 1;
  // The largest int32_t against a total of 1: multiplying it by 100 would overflow 32 bits, yet
  // the bar must still come out at 100.
  services_.done = 2147483647;
  tick();
  EXPECT_EQ(wnd.progressBar->getValue(), 100);
}

// Below the percentage: the sizes at once, the speed after a second, the
// time left once it is steady, and after the last byte that the install is
// finishing; each in the run's language.
TEST_F(MainWndTest, TheProgressPageTellsSizesSpeedTimeLeftAndFinishing) {
  // The six lines of a case are, in order, the samples taken below: before the total is known, at
  // 0, 1500, 4000 and 15000 ms, and once everything is downloaded.
  const struct {
    UiLanguage language;
    std::vector<std::string> lines;
  } cases[] = {
      {UiLanguage::kChinese,
       {"", "0.0 MB / 100.0 MB", "1.5 MB / 100.0 MB，1.0 MB/s",
        "4.0 MB / 100.0 MB，1.0 MB/s，预计还需 2 分钟",
        "95.0 MB / 100.0 MB，1.0 MB/s，预计还需 5 秒",
        "100.0 MB / 100.0 MB，下载完成，正在完成安装…"}},
      {UiLanguage::kEnglish,
       {"", "0.0 MB / 100.0 MB", "1.5 MB / 100.0 MB, 1.0 MB/s",
        "4.0 MB / 100.0 MB, 1.0 MB/s, about 2 min left",
        "95.0 MB / 100.0 MB, 1.0 MB/s, about 5 s left",
        "100.0 MB / 100.0 MB, Download complete, finishing the "
        "installation..."}},
  };
  constexpr int32_t kMiB = 1024 * 1024;
  for (const auto& c : cases) {
    // Set before open(), so that the window is created in the language under test.
    setUiLanguage(c.language);
    CMainWnd& wnd = open();
    ASSERT_NE(wnd.progressDetail, nullptr);
    std::vector<std::string> lines;
    // Before the manifest is read.
    tick();
    lines.push_back(utf8(wnd.progressDetail->getText()));
    // 1 MiB a second, sampled every 100 ms.
    services_.total = 100 * kMiB;
    // Sets the clock and the byte counts for one moment, then ticks. The clock counts from 5000,
    // the fake's starting value. done is kept at half of arrived, so the sizes expected in the
    // line can come only from arrived.
    auto at = [&](uint32_t ms, int64_t arrived) {
      services_.tick = 5000 + ms;
      services_.arrived = arrived;
      services_.done = static_cast<int32_t>(arrived / 2);
      tick();
    };
    for (uint32_t ms = 0; ms <= 4000; ms += 100) {
      // The product needs 64 bits: 4000 * 1048576 is above the int32_t range. At 1500 ms this
      // gives 1572864 bytes, shown as 1.5 MB.
      at(ms, int64_t{ms} * kMiB / 1000);
      // At 0 ms there is no speed yet, at 1500 the speed has joined, and at 4000 so has the time
      // left: 96 MB at 1 MB/s is 96 s, shown as 2 minutes.
      if (ms == 0 || ms == 1500 || ms == 4000)
        lines.push_back(utf8(wnd.progressDetail->getText()));
    }
    // Near the end (the cache gave most at once): under a minute left
    // shows seconds, rounded up to five.
    for (uint32_t ms = 10000; ms <= 15000; ms += 100)
      at(ms, 90 * int64_t{kMiB} + int64_t{ms - 10000} * kMiB / 1000);
    // 95 MB are in, and the last 5 MB at 1 MB/s take 5 s. The jump from 4 to 90 MB between the two
    // loops no longer shows in the speed after five seconds of steady samples.
    lines.push_back(utf8(wnd.progressDetail->getText()));
    // Every package is in: what is left is unpacking.
    services_.downloaded = 100 * kMiB;
    // With downloaded equal to the total, the line drops the speed and the time left and says that
    // the install is finishing.
    at(15100, 100 * kMiB);
    lines.push_back(utf8(wnd.progressDetail->getText()));
    EXPECT_EQ(lines, c.lines);
    closeWindow();
    // Replaced only after the close, which still reports to the services. The next language then
    // starts from a total of 0, as its empty first line requires.
    services_ = FakeServices();
  }
  // The other tests compare with Chinese texts, so the language is put back.
  setUiLanguage(UiLanguage::kChinese);
}

TEST_F(MainWndTest, OtherTimersAreIgnored) {
  CMainWnd& wnd = open();
  services_.total = 100;
  services_.done = 50;
  // The progress timer has the id 1000. Had this message been taken for it, 50 of 100 would have
  // moved the bar and sent a milestone.
  wnd.sendUiMessage(uikit::kWmTimer, 999);
  EXPECT_EQ(wnd.progressBar->getValue(), 0);
  EXPECT_TRUE(services_.milestones.empty());
}

TEST_F(MainWndTest, ClosingReportsTheLastPressAndPercentThenQuitsWithZero) {
  CMainWnd& wnd = open();
  ASSERT_TRUE(click(wnd.getPaintManager(), "privacyLink"));
  services_.total = 400;
  services_.done = 100;
  // No tick has run, so the 25 percent reported comes from the byte counts at the moment of
  // closing: 100 of 400.
  EXPECT_EQ(closeWindow(), 0);
  EXPECT_EQ(services_.closes,
            (std::vector<std::pair<int32_t, int32_t>>{{kActionLink2, 25}}));
  EXPECT_EQ(CMainWnd::instance(), nullptr);
}

TEST_F(MainWndTest, TheCloseButtonClosesTheWindowToo) {
  CMainWnd& wnd = open();
  ASSERT_TRUE(click(wnd.getPaintManager(), "closebtn"));
  // The button has already asked for the close, so only the loop is left to run.
  EXPECT_EQ(uikit::messageLoop(), 0);
  // The close button has no action code of its own; with no other press the report carries
  // kActionNone.
  EXPECT_EQ(services_.closes,
            (std::vector<std::pair<int32_t, int32_t>>{{kActionNone, 0}}));
}

TEST_F(MainWndTest, TheInstallWorkerDrivesTheWindowOnItsThread) {
  CMainWnd& wnd = open();
  const std::thread::id ui = std::this_thread::get_id();
  std::string folder;
  // Plays the install thread. Its calls are carried out on the window's thread, so they depend on
  // the message loop that this thread enters below. The last task quits with 3, a code that an
  // ordinary close, which gives 0, cannot be confused with.
  std::thread worker([&] {
    wnd.selectPage(InstallWindow::kProgressPage);
    wnd.startProgressTimer();
    folder = wnd.folderText();
    wnd.showFinalStatus("done");
    wnd.selectPage(InstallWindow::kFinishedPage);
    wnd.runOnWindowThread([] { uikit::postQuitMessage(3); }, false);
  });
  EXPECT_EQ(uikit::messageLoop(), 3);
  // Joined before folder is read, since the worker writes it.
  worker.join();
  EXPECT_EQ(std::this_thread::get_id(), ui);
  EXPECT_EQ(folder, wnd.folderEdit->getText());
  EXPECT_EQ(wnd.statusLabel->getText(), "done");
  // Page 2 is the finished page; the options page is 0.
  EXPECT_EQ(wnd.pageTabs->getCurSel(), 2);
  // The worker never stops the timer by name; showing the final status and moving to the last page
  // must have ended it.
  EXPECT_FALSE(
      uikit::headless::hasTimer(wnd.getHwnd(), CMainWnd::kProgressTimerId));
  // A tick queued before the stop leaves the final text alone.
  wnd.sendUiMessage(uikit::kWmTimer, CMainWnd::kProgressTimerId);
  EXPECT_EQ(wnd.statusLabel->getText(), "done");
  EXPECT_TRUE(wnd.launchButton->isReallyVisible());
  EXPECT_TRUE(wnd.statusLabel->isReallyVisible());
}

TEST_F(MainWndTest, ProgressTimerRunsEvery100Ms) {
  CMainWnd& wnd = open();
  wnd.startProgressTimer();
  uint32_t period = 0;
  // The literal 1000 pins the value of kProgressTimerId, and the call fills in the period.
  EXPECT_TRUE(uikit::headless::hasTimer(wnd.getHwnd(), 1000, &period));
  EXPECT_EQ(period, 100u);
}

// A row reads name, role, state letters and, where the control has one, a value, parted by bars.
// Whole lists are compared on most pages, so a control added to the skin or moved in it changes
// the expected rows here.
TEST_F(MainWndTest, EveryPageListsItsControlsForScreenReaders) {
  CMainWnd& wnd = open();
  // Around every page: the status line (empty until the install) and the
  // title bar.
  const std::vector<std::string> frame = {"|text|", "Korvel 安装向导|text|",
                                          "最小化|button|f", "关闭|button|f"};
  // The frame's rows come after those of the page, whichever page is shown.
  auto with = [&](std::vector<std::string> page) {
    page.insert(page.end(), frame.begin(), frame.end());
    return page;
  };
  // The options page: install waits for the agreement, which has the
  // focus meanwhile.
  EXPECT_EQ(shownAccessibleRows(wnd.getPaintManager()),
            with({"Korvel|text|", "轻快、稳定、安全的桌面体验|text|",
                  "一键安装，马上开始|text|", "立即安装|button|ud",
                  "我已阅读并同意|check|Ff", "《用户协议》|link|f", "和|text|",
                  "《隐私政策》|link|f", "自定义安装|button|f"}));
  // The custom panel adds the folder field, named, with the folder as its
  // value.
  ASSERT_TRUE(click(wnd.getPaintManager(), "customToggle"));
  const std::vector<std::string> rows =
      shownAccessibleRows(wnd.getPaintManager());
  // Looks for single rows, as the rest of the page was compared above. The folder is the window's
  // fallback, because programFiles is empty and the lookup fails.
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      "安装位置|edit|f|C:\\Program Files\\Korvel"),
            rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "浏览...|button|f"),
            rows.end());
  // The progress page has nothing to press; its bar tells the percentage,
  // and the line of sizes and speed below it (empty until the first tick)
  // is read as text.
  wnd.selectPage(InstallWindow::kProgressPage);
  // Set directly and without a tick, which is why the line of sizes is still empty in the rows
  // below.
  wnd.progressBar->setValue(42);
  EXPECT_EQ(shownAccessibleRows(wnd.getPaintManager()),
            with({"正在安装 Korvel|text|",
                  "只需片刻，安装完成后将自动启动|text|", "安装进度|bar||42%",
                  "正在下载并安装组件，请不要关闭此窗口|text|", "|text|"}));
  // The finished page's default button has the focus.
  wnd.selectPage(InstallWindow::kFinishedPage);
  EXPECT_EQ(shownAccessibleRows(wnd.getPaintManager()),
            with({"欢迎使用 Korvel|text|", "一切就绪，开始您的旅程|text|",
                  "Korvel 已成功安装到您的电脑|text|", "立即体验|button|Ffd"}));
}

// Presses keys on the window; the names of the focused control after each.
std::vector<std::string> pressKeys(CMainWnd& wnd,
                                   const std::vector<uint32_t>& keys,
                                   bool back = false) {
  // Gets one entry for each key, even when a key is not handled, so the result lines up with the
  // keys passed in.
  std::vector<std::string> focused;
  for (uint32_t key : keys) {
    EXPECT_TRUE(uikit::headless::pressKey(
        wnd.getHwnd(), key,
        back ? uint32_t{uikit::headless::kModifierShift} : 0u));
    uikit::Control* focus = wnd.getPaintManager().getFocus();
    // Keeps the place of a key that leaves nothing focused.
    focused.push_back(focus ? focus->getName() : "<none>");
  }
  return focused;
}

TEST_F(MainWndTest, KeysAloneGiveTheAgreementAndInstall) {
  CMainWnd& wnd = open();
  using uikit::kKeyTab;
  // Once round the options page, back to the agreement.
  EXPECT_EQ(
      pressKeys(wnd, std::vector<uint32_t>(6, kKeyTab)),
      (std::vector<std::string>{"agreementLink", "privacyLink", "customToggle",
                                "minbtn", "closebtn", "agreementOption"}));
  // Space ticks the agreement, which enables the install button; the next Tab therefore stops
  // there, where the round above passed it by.
  EXPECT_EQ(pressKeys(wnd, {uikit::kKeySpace, kKeyTab}),
            (std::vector<std::string>{"agreementOption", "installBtn"}));
  EXPECT_TRUE(wnd.agreementOption->isSelected());
  pressKeys(wnd, {uikit::kKeyReturn});
  EXPECT_EQ(wnd.state().lastAction, kActionInstall);
  EXPECT_EQ(services_.starts, (std::vector<bool>{false, true}));
  // Counted, so that one Enter cannot pass for two presses.
  EXPECT_EQ(std::count(services_.calls.begin(), services_.calls.end(),
                       "reportInstallClick"),
            1);
}

TEST_F(MainWndTest, TheFolderFieldJoinsTheTabOrderAndEnterThereInstalls) {
  services_.dictionaryAutoAgree = true;
  CMainWnd& wnd = open();
  // Agreed at the start: install, the page's default button, has the
  // focus.
  EXPECT_EQ(wnd.getPaintManager().getFocus(), wnd.installButton);
  ASSERT_TRUE(click(wnd.getPaintManager(), "customToggle"));
  // The click on the toggle may have moved the focus, so the walk gets a fixed starting point.
  wnd.getPaintManager().setFocus(wnd.installButton);
  EXPECT_EQ(
      pressKeys(wnd, {uikit::kKeyTab, uikit::kKeyTab, uikit::kKeyTab}, true),
      (std::vector<std::string>{"agreementOption", "closebtn", "minbtn"}));
  // With the panel open the order is agreement, install, folder, browse, the two links, the
  // toggle, minimise and close, and then round again. Backwards from install it therefore passes
  // the agreement and wraps to the close button.
  wnd.getPaintManager().setFocus(wnd.installButton);
  EXPECT_EQ(
      pressKeys(wnd, {uikit::kKeyTab, uikit::kKeyTab, uikit::kKeyTab}),
      (std::vector<std::string>{"folderEdit", "browseBtn", "agreementLink"}));
  // Space belongs to the field; Enter there is the install press.
  wnd.getPaintManager().setFocus(wnd.folderEdit);
  pressKeys(wnd, {uikit::kKeySpace});
  // Space typed into the field did not press the default button.
  EXPECT_EQ(services_.starts, std::vector<bool>{false});
  pressKeys(wnd, {uikit::kKeyReturn});
  EXPECT_EQ(services_.starts, (std::vector<bool>{false, true}));
  // The press hid the panel: the field's focus went to install.
  EXPECT_EQ(wnd.getPaintManager().getFocus(), wnd.installButton);
}

TEST_F(MainWndTest, EscLeavesTheWizardOpenAndAltF4ClosesItAsTheButtonDoes) {
  CMainWnd& wnd = open();
  ASSERT_TRUE(click(wnd.getPaintManager(), "agreementLink"));
  ASSERT_TRUE(uikit::headless::pressKey(wnd.getHwnd(), uikit::kKeyEscape));
  // Runs whatever Esc may have queued, so that a close in waiting would show in the two checks
  // below.
  EXPECT_TRUE(uikit::headless::pumpPendingMessages());
  EXPECT_EQ(CMainWnd::instance(), &wnd);
  EXPECT_TRUE(services_.closes.empty());
  ASSERT_TRUE(uikit::headless::pressKey(wnd.getHwnd(), uikit::kKeyF4,
                                        uikit::headless::kModifierAlt));
  EXPECT_EQ(uikit::messageLoop(), 0);
  // The code is still that of the link: neither Esc nor Alt+F4 is recorded as a press.
  EXPECT_EQ(services_.closes,
            (std::vector<std::pair<int32_t, int32_t>>{{kActionLink1, 0}}));
  EXPECT_EQ(CMainWnd::instance(), nullptr);
}

TEST(ProductFolderTest, OneSeparatorBetweenFolderAndProductId) {
  const char sep = platform::kPathSeparator;
  const std::string base = std::string("base");
  EXPECT_EQ(productFolder(base, "demo"), base + sep + "demo" + sep);
  // A separator already at the end of the folder is not doubled.
  EXPECT_EQ(productFolder(base + sep, "demo"), base + sep + "demo" + sep);
  // An empty folder still gets the separator, so the result starts with one.
  EXPECT_EQ(productFolder("", "demo"), std::string(1, sep) + "demo" + sep);
}

TEST(ProductFolderTest, AnUnsafeProductIdStaysOneLevelBelow) {
  const char sep = platform::kPathSeparator;
  // Both dots are replaced, because ".." alone would name the parent folder.
  EXPECT_EQ(productFolder("base", ".."),
            std::string("base") + sep + "__" + sep);
  // An empty id becomes "_"; otherwise the result would be the base folder itself.
  EXPECT_EQ(productFolder("base", ""), std::string("base") + sep + "_" + sep);
  // Here only the separator is replaced: the dots are part of a longer name and no longer lead
  // upwards.
  EXPECT_EQ(productFolder("base", std::string("..") + sep + "Windows"),
            std::string("base") + sep + ".._Windows" + sep);
}

TEST(ProductFolderTest, CreatesOnlyMissingFoldersWhenAsked) {
  namespace fs = std::filesystem;
  const fs::path dir = testing_support::freshTestFolder("korvel_ui");
  std::vector<std::string> created;
  // Logs each path it is asked to create and then creates it, so the second call below finds the
  // folder in place.
  auto create = [&](const std::string& path) {
    created.push_back(path);
    fs::create_directory(path);
  };
  const std::string folder = productFolder(dir.string(), "demo", create);
  // One call, with the full path and its closing separator; the parent exists and is not asked
  // for.
  EXPECT_EQ(created, std::vector<std::string>{folder});
  EXPECT_TRUE(fs::is_directory(folder));
  created.clear();
  productFolder(dir.string(), "demo", create);
  EXPECT_TRUE(created.empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

TEST(MainWndLayoutTest, ASkinWithoutARequiredControlEndsWithExitCode1) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // exit check, instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string zip =
      (testing_support::freshTestFolder("korvel_ui") / "skin.zip").string();
  // This skin has the tabs and the status label but lacks other controls the window needs, such as
  // the install button.
  ASSERT_TRUE(testing_support::writeZip(
      zip, {{"main_wnd.xml",
             "<Window size=\"900,600\"><TabLayout name=\"pageTabs\">"
             "<Label name=\"statusLabel\"/></TabLayout></Window>"}}));
  // The statement runs in the child, so its skin and failure box do not reach the other tests. A
  // zip that cannot be opened exits with 3, apart from the 1 expected of the missing control.
  EXPECT_EXIT(
      {
        uikit::ResourceManager::instance().reset();
        uikit::PaintManager::setResourceType(uikit::ResourceType::kZip);
        if (!uikit::PaintManager::setResourceZip(zip, true, ""))
          std::exit(3);
        uikit::setLayoutFailureBox(
            [](const std::string& text, const std::string& caption) {
              // The pattern below is matched against the child's stderr, so the box's caption and
              // text are printed there, in UTF-8.
              std::fprintf(stderr, "box[%s|%s]\n", ansiToUtf8(caption).c_str(),
                           ansiToUtf8(text).c_str());
            });
        FakeServices services;
        InstallState state;
        auto* wnd = new CMainWnd(state, false, services);
        wnd->create(nullptr, "x", uikit::kWsOverlappedWindow, 0);
      },
      ::testing::ExitedWithCode(1),
      "box\\[界面库\\|加载资源文件失败：main_wnd.xml\\]");
  std::filesystem::remove_all(std::filesystem::path(zip).parent_path());
}

}  // namespace
}  // namespace korvel
