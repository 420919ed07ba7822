// CMainWnd on the headless backend with the default skin and fake services.

#include "ui/main_wnd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/text.h"
#include "fake_services.h"
#include "platform/module.h"
#include "support/test_zip.h"
#include "ui/folder_choice.h"
#include "ui/main_wnd_prompts.h"
#include "uikit/headless/headless.h"

namespace korvel {
namespace {

using uikit::headless::Click;

std::string utf8(const std::string& ansi) {
  return ansiToUtf8(ansi);
}

class MainWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::ResourceManager::Instance().Reset();
    uikit::PaintManager::SetResourceType(uikit::ResourceType::kZip);
    ASSERT_TRUE(
        uikit::PaintManager::SetResourceZip(KORVEL_SKIN_ZIP, true, ""));
    ASSERT_TRUE(uikit::PaintManager::LoadResource("resources.xml", nullptr));
  }
  void TearDown() override {
    if (CMainWnd::instance())
      closeWindow();
    uikit::ResourceManager::Instance().Reset();
  }

  CMainWnd& open(bool silent = false) {
    InstallState state;
    state.productId = "demo";
    state.testEnvironment = true;
    wnd_ = new CMainWnd(state, silent, services_);
    uikit::UiHandle h =
        silent ? wnd_->Create(nullptr, "demo", uikit::kWsOverlappedWindow, 0,
                              -1000, -1000)
               : wnd_->Create(nullptr, "demo",
                              uikit::kWsVisible | uikit::kWsOverlappedWindow, 0,
                              0, 0, 900, 600);
    EXPECT_NE(h, nullptr);
    if (silent)
      wnd_->ShowWindow(false);
    return *wnd_;
  }

  // Closes the window as the user would and runs the loop to its end.
  int closeWindow() {
    CMainWnd::instance()->SendUiMessage(uikit::kWmClose);
    return uikit::MessageLoop();
  }

  void tick() {
    wnd_->SendUiMessage(uikit::kWmTimer, CMainWnd::kProgressTimerId);
  }

  FakeServices services_;
  CMainWnd* wnd_ = nullptr;
};

TEST_F(MainWndTest, InitialisationRunsItsStepsInOrder) {
  services_.programFiles = "/opt/programs";
  CMainWnd& wnd = open();
  EXPECT_EQ(CMainWnd::instance(), &wnd);
  EXPECT_EQ(services_.calls,
            (std::vector<std::string>{"initNetworking", "fetchSetupDictionary",
                                      "initTelemetry:1:demo", "reportStart",
                                      "shutDownProductAtStart"}));
  EXPECT_EQ(services_.starts, std::vector<bool>{false});
  EXPECT_EQ(wnd.pageTabs->GetCurSel(), 0);
  EXPECT_EQ(wnd.progressBar->GetValue(), 0);
  EXPECT_EQ(wnd.folderEdit->GetText(),
            std::string("/opt/programs") + platform::kPathSeparator + "Korvel");
  EXPECT_EQ(utf8(wnd.GetWindowClassName()), "Korvel安装向导");
}

TEST_F(MainWndTest, SilentStartConfirmsTheInstallAtOnce) {
  CMainWnd& wnd = open(true);
  EXPECT_EQ(services_.starts, std::vector<bool>{true});
  EXPECT_FALSE(uikit::headless::GetWindowState(wnd.GetHWND()).visible);
}

TEST_F(MainWndTest, AutoAgreeTicksTheOptionAndEnablesInstall) {
  services_.dictionaryAutoAgree = true;
  CMainWnd& wnd = open();
  EXPECT_TRUE(wnd.agreementOption->IsSelected());
  EXPECT_TRUE(wnd.installButton->IsEnabled());
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "agreementOption"));
  EXPECT_FALSE(wnd.installButton->IsEnabled());
  EXPECT_FALSE(Click(wnd.GetPaintManager(), "installBtn"));
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "agreementOption"));
  EXPECT_TRUE(wnd.installButton->IsEnabled());
}

TEST_F(MainWndTest, WithoutAutoAgreeTheSkinsStateStands) {
  CMainWnd& wnd = open();
  EXPECT_FALSE(wnd.agreementOption->IsSelected());
  EXPECT_FALSE(wnd.installButton->IsEnabled());
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "agreementOption"));
  EXPECT_TRUE(wnd.installButton->IsEnabled());
}

TEST_F(MainWndTest, CustomToggleShowsAndHidesThePanelAndInstallHidesIt) {
  services_.dictionaryAutoAgree = true;
  CMainWnd& wnd = open();
  uikit::Control* panel = wnd.FindControl("customPanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->IsVisible());
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "customToggle"));
  EXPECT_TRUE(panel->IsVisible());
  EXPECT_TRUE(wnd.folderEdit->IsReallyVisible());
  EXPECT_EQ(wnd.state().lastAction, kActionCustomToggle);
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "customToggle"));
  EXPECT_FALSE(panel->IsVisible());
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "customToggle"));
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "installBtn"));
  EXPECT_FALSE(panel->IsVisible());
  EXPECT_EQ(wnd.state().lastAction, kActionInstall);
  EXPECT_EQ(services_.starts, (std::vector<bool>{false, true}));
}

TEST_F(MainWndTest, PressesRecordTheirCodesAndOpenTheirPages) {
  CMainWnd& wnd = open();
  EXPECT_EQ(wnd.state().lastAction, kActionNone);
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "agreementLink"));
  EXPECT_EQ(wnd.state().lastAction, kActionLink1);
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "privacyLink"));
  EXPECT_EQ(wnd.state().lastAction, kActionLink2);
  ASSERT_EQ(services_.pages.size(), 2u);
  EXPECT_NE(services_.pages[0].find("agreement"), std::string::npos);
  EXPECT_NE(services_.pages[1].find("privacy"), std::string::npos);
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "customToggle"));
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "browseBtn"));
  EXPECT_EQ(wnd.state().lastAction, kActionBrowse);
  EXPECT_EQ(utf8(services_.browseTitles.at(0)), "从下面选择文件夹:");
  // The launch button leaves the code alone.
  wnd.selectPage(InstallWindow::kFinishedPage);
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "launchBtn"));
  EXPECT_EQ(services_.calls.back(), "launchProduct");
  EXPECT_EQ(wnd.state().lastAction, kActionBrowse);
}

TEST_F(MainWndTest, BrowsingTakesOnlyAnExistingPath) {
  namespace fs = std::filesystem;
  const fs::path dir = testing_support::freshTestFolder("korvel_ui");
  std::ofstream((dir / "file.txt").string()) << "x";
  services_.programFiles = "/opt/programs";
  CMainWnd& wnd = open();
  const std::string initial = wnd.folderEdit->GetText();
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
  for (const auto& c : cases) {
    services_.browseChoice = {c.chosen, c.path};
    wnd.browseForFolder();
    EXPECT_EQ(wnd.folderEdit->GetText(), c.expected) << c.path;
  }
  fs::remove_all(dir);
}

TEST_F(MainWndTest, InstallPressAsksBeforeClosingTheRunningProduct) {
  services_.dictionaryAutoAgree = true;
  CMainWnd& wnd = open();
  services_.productRunning = true;
  // The user declines in the message dialog, which shows the prompt: no
  // install.
  uikit::headless::PostThreadTask([] {
    auto* dialog =
        static_cast<uikit::SkinWindow*>(uikit::headless::GetWindowObject(
            uikit::headless::FindWindowByClass("KorvelMsgWnd")));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->FindControl("messageText")->GetText(), "running");
    EXPECT_EQ(uikit::headless::GetWindowState(dialog->GetHWND()).owner,
              CMainWnd::instance()->GetHWND());
    Click(dialog->GetPaintManager(), "cancelBtn");
  });
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "installBtn"));
  EXPECT_EQ(services_.starts, std::vector<bool>{false});
  EXPECT_EQ(wnd.pageTabs->GetCurSel(), 0);
  EXPECT_EQ(wnd.state().lastAction, kActionInstall);
  // The user agrees: the product goes and the install starts.
  uikit::headless::PostThreadTask([] {
    auto* dialog =
        static_cast<uikit::SkinWindow*>(uikit::headless::GetWindowObject(
            uikit::headless::FindWindowByClass("KorvelMsgWnd")));
    ASSERT_NE(dialog, nullptr);
    Click(dialog->GetPaintManager(), "okBtn");
  });
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "installBtn"));
  EXPECT_EQ(services_.calls.back(), "terminate");
  EXPECT_EQ(services_.starts, (std::vector<bool>{false, true}));
  // A declined product window ends the press before any dialog.
  services_.closeRunningAnswer = false;
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "installBtn"));
  EXPECT_EQ(services_.starts.size(), 2u);
}

TEST_F(MainWndTest, ShutdownPromptsUseTheBoxAndTheMessageDialog) {
  CMainWnd& wnd = open();
  MainWndPrompts prompts(wnd);
  uikit::UiHandle boxOwner = &wnd;
  uint32_t boxFlags = 0;
  int answer = uikit::kIdYes;
  uikit::headless::SetMessageBoxHook(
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
  EXPECT_EQ(boxFlags & uikit::kMbYesNo, uikit::kMbYesNo);
  answer = 7;  // No
  EXPECT_FALSE(prompts.askToCloseProduct("caption", "text"));
  uikit::headless::SetMessageBoxHook(nullptr);

  uikit::headless::PostThreadTask([] {
    auto* dialog =
        static_cast<uikit::SkinWindow*>(uikit::headless::GetWindowObject(
            uikit::headless::FindWindowByClass("KorvelMsgWnd")));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->FindControl("messageText")->GetText(), "prompt");
    Click(dialog->GetPaintManager(), "okBtn");
  });
  EXPECT_EQ(prompts.askToEndProduct("prompt"), 1);
}

TEST_F(MainWndTest, AnEmptyFolderShowsTheFieldInsteadOfInstalling) {
  services_.dictionaryAutoAgree = true;
  CMainWnd& wnd = open();
  wnd.folderEdit->SetText("  ");
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "installBtn"));
  EXPECT_EQ(services_.starts, std::vector<bool>{false});
  EXPECT_TRUE(wnd.FindControl("customPanel")->IsVisible());
}

TEST_F(MainWndTest, MilestonesGoOutOnePerTickWithTheFirstIntervalZero) {
  CMainWnd& wnd = open();
  services_.total = 1000;
  services_.done = 50;
  tick();
  EXPECT_TRUE(services_.milestones.empty());
  EXPECT_EQ(wnd.statusLabel->GetText(), "5.0%");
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
  EXPECT_EQ(wnd.progressBar->GetValue(), 35);
  EXPECT_EQ(wnd.statusLabel->GetText(), "35.0%");
}

TEST_F(MainWndTest, IntervalsWrapAroundTheTickCount) {
  open();
  services_.total = 100;
  services_.done = 20;
  services_.tick = 0xFFFFFF00u;
  tick();
  services_.tick = 0x40;
  tick();
  ASSERT_EQ(services_.milestones.size(), 2u);
  EXPECT_EQ(services_.milestones[1].second, 0x140u);
}

TEST_F(MainWndTest, ATotalOfZeroLeavesPercentZeroAndTheSilentWindowHidden) {
  CMainWnd& wnd = open(true);
  services_.total = 0;
  services_.done = 500;
  tick();
  EXPECT_EQ(wnd.statusLabel->GetText(), "0.0%");
  EXPECT_EQ(wnd.progressBar->GetValue(), 0);
  EXPECT_FALSE(wnd.windowShown());
  EXPECT_FALSE(uikit::headless::GetWindowState(wnd.GetHWND()).visible);
  EXPECT_TRUE(services_.milestones.empty());
  // Progress shows the window once, still where it was put.
  services_.total = 1000;
  tick();
  EXPECT_TRUE(wnd.windowShown());
  uikit::headless::WindowState s =
      uikit::headless::GetWindowState(wnd.GetHWND());
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.rect.left, -1000);
}

TEST_F(MainWndTest, DoneAboveTheTotalShowsTheRealFigureAndAFullBar) {
  CMainWnd& wnd = open();
  services_.total = 1000;
  services_.done = 1200;
  tick();
  EXPECT_EQ(wnd.statusLabel->GetText(), "120.0%");
  EXPECT_EQ(wnd.progressBar->GetValue(), 100);
  services_.done = 996;
  tick();
  EXPECT_EQ(wnd.progressBar->GetValue(), 99);
  // Far past the total the figure stays in range.
  services_.total = 1;
  services_.done = 2147483647;
  tick();
  EXPECT_EQ(wnd.progressBar->GetValue(), 100);
}

TEST_F(MainWndTest, OtherTimersAreIgnored) {
  CMainWnd& wnd = open();
  services_.total = 100;
  services_.done = 50;
  wnd.SendUiMessage(uikit::kWmTimer, 999);
  EXPECT_EQ(wnd.progressBar->GetValue(), 0);
  EXPECT_TRUE(services_.milestones.empty());
}

TEST_F(MainWndTest, ClosingReportsTheLastPressAndPercentThenQuitsWithZero) {
  CMainWnd& wnd = open();
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "privacyLink"));
  services_.total = 400;
  services_.done = 100;
  EXPECT_EQ(closeWindow(), 0);
  EXPECT_EQ(services_.closes,
            (std::vector<std::pair<int32_t, int32_t>>{{kActionLink2, 25}}));
  EXPECT_EQ(CMainWnd::instance(), nullptr);
}

TEST_F(MainWndTest, TheCloseButtonClosesTheWindowToo) {
  CMainWnd& wnd = open();
  ASSERT_TRUE(Click(wnd.GetPaintManager(), "closebtn"));
  EXPECT_EQ(uikit::MessageLoop(), 0);
  EXPECT_EQ(services_.closes,
            (std::vector<std::pair<int32_t, int32_t>>{{kActionNone, 0}}));
}

TEST_F(MainWndTest, TheInstallWorkerDrivesTheWindowOnItsThread) {
  CMainWnd& wnd = open();
  const std::thread::id ui = std::this_thread::get_id();
  std::string folder;
  std::thread worker([&] {
    wnd.selectPage(InstallWindow::kProgressPage);
    wnd.startProgressTimer();
    folder = wnd.folderText();
    wnd.stopProgressTimer();
    wnd.setStatusText("done");
    wnd.selectPage(InstallWindow::kFinishedPage);
    wnd.RunOnWindowThread([] { uikit::PostQuitMessage(3); }, false);
  });
  EXPECT_EQ(uikit::MessageLoop(), 3);
  worker.join();
  EXPECT_EQ(std::this_thread::get_id(), ui);
  EXPECT_EQ(folder, wnd.folderEdit->GetText());
  EXPECT_EQ(wnd.statusLabel->GetText(), "done");
  EXPECT_EQ(wnd.pageTabs->GetCurSel(), 2);
  EXPECT_FALSE(
      uikit::headless::HasTimer(wnd.GetHWND(), CMainWnd::kProgressTimerId));
  EXPECT_TRUE(wnd.launchButton->IsReallyVisible());
  EXPECT_TRUE(wnd.statusLabel->IsReallyVisible());
}

TEST_F(MainWndTest, ProgressTimerRunsEvery100Ms) {
  CMainWnd& wnd = open();
  wnd.startProgressTimer();
  uint32_t period = 0;
  EXPECT_TRUE(uikit::headless::HasTimer(wnd.GetHWND(), 1000, &period));
  EXPECT_EQ(period, 100u);
}

TEST(ProductFolderTest, OneSeparatorBetweenFolderAndProductId) {
  const char sep = platform::kPathSeparator;
  const std::string base = std::string("base");
  EXPECT_EQ(productFolder(base, "demo"), base + sep + "demo" + sep);
  EXPECT_EQ(productFolder(base + sep, "demo"), base + sep + "demo" + sep);
  EXPECT_EQ(productFolder("", "demo"), std::string(1, sep) + "demo" + sep);
}

TEST(ProductFolderTest, AnUnsafeProductIdStaysOneLevelBelow) {
  const char sep = platform::kPathSeparator;
  EXPECT_EQ(productFolder("base", ".."),
            std::string("base") + sep + "__" + sep);
  EXPECT_EQ(productFolder("base", ""), std::string("base") + sep + "_" + sep);
  EXPECT_EQ(productFolder("base", std::string("..") + sep + "Windows"),
            std::string("base") + sep + ".._Windows" + sep);
}

TEST(ProductFolderTest, CreatesOnlyMissingFoldersWhenAsked) {
  namespace fs = std::filesystem;
  const fs::path dir = testing_support::freshTestFolder("korvel_ui");
  std::vector<std::string> created;
  auto create = [&](const std::string& path) {
    created.push_back(path);
    fs::create_directory(path);
  };
  const std::string folder = productFolder(dir.string(), "demo", create);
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
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string zip =
      (testing_support::freshTestFolder("korvel_ui") / "skin.zip").string();
  ASSERT_TRUE(testing_support::writeZip(
      zip, {{"main_wnd.xml",
             "<Window size=\"900,600\"><TabLayout name=\"pageTabs\">"
             "<Label name=\"statusLabel\"/></TabLayout></Window>"}}));
  EXPECT_EXIT(
      {
        uikit::ResourceManager::Instance().Reset();
        uikit::PaintManager::SetResourceType(uikit::ResourceType::kZip);
        if (!uikit::PaintManager::SetResourceZip(zip, true, ""))
          std::exit(3);
        uikit::SetLayoutFailureBox(
            [](const std::string& text, const std::string& caption) {
              std::fprintf(stderr, "box[%s|%s]\n", caption.c_str(),
                           ansiToUtf8(text).c_str());
            });
        FakeServices services;
        auto* wnd = new CMainWnd(InstallState(), false, services);
        wnd->Create(nullptr, "x", uikit::kWsOverlappedWindow, 0);
      },
      ::testing::ExitedWithCode(1),
      "box\\[界面库\\|加载资源文件失败：main_wnd.xml\\]");
  std::filesystem::remove_all(std::filesystem::path(zip).parent_path());
}

}  // namespace
}  // namespace korvel
