// The window base on the headless backend: creation from the skin, the base
// click handler, notification maps, the modal loop, timers, tasks from other
// threads and the layout failure.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/text.h"
#include "support/test_zip.h"
#include "uikit/backend.h"
#include "uikit/headless/headless.h"
#include "uikit/skin_window.h"

namespace korvel {
namespace uikit {
namespace {

constexpr char kLayout[] =
    "<Window size=\"320,200\" caption=\"30\"><VerticalLayout>"
    "<Button name=\"closebtn\" height=\"20\"/>"
    "<Button name=\"minbtn\" height=\"20\"/>"
    "<Button name=\"maxbtn\" height=\"20\"/>"
    "<Button name=\"restorebtn\" height=\"20\" visible=\"false\"/>"
    "<Button name=\"mine\" height=\"20\"/>"
    "<Option name=\"opt\" height=\"20\"/>"
    "</VerticalLayout></Window>";

class TestWnd : public SkinWindow {
 public:
  explicit TestWnd(std::string layout = "test.xml")
      : layout_(std::move(layout)) {}
  std::string GetWindowClassName() const override { return "TestWnd"; }
  std::string GetSkinFile() override { return layout_; }
  const NotifyMap* GetNotifyMap() const override { return &kMap; }
  void OnMine(Notification&) { ++mine; }
  void OnAnyChange(Notification&) { ++changes; }
  void InitWindow() override { ++inits; }
  void OnFinalMessage(UiHandle h) override {
    SkinWindow::OnFinalMessage(h);
    finalMessages++;
  }

  int mine = 0;
  int changes = 0;
  int inits = 0;
  int finalMessages = 0;

 private:
  static const NotifyMapEntry kEntries[];
  static const NotifyMap kMap;
  std::string layout_;
};

const NotifyMapEntry TestWnd::kEntries[] = {
    {"click", "mine", KORVEL_NOTIFY_HANDLER(TestWnd, OnMine)},
    {"selectchanged", "", KORVEL_NOTIFY_HANDLER(TestWnd, OnAnyChange)},
};
const NotifyMap TestWnd::kMap = {&SkinWindow::kBaseMap, kEntries, 2};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::freshTestFolder("korvel_uikit");
    const std::string zip = (dir_ / "skin.zip").string();
    ASSERT_TRUE(testing_support::writeZip(
        zip,
        {{"test.xml", kLayout}, {"broken.xml", "<Window><Nope/></Window>"}}));
    ResourceManager::Instance().Reset();
    PaintManager::SetResourceType(ResourceType::kZip);
    ASSERT_TRUE(PaintManager::SetResourceZip(zip, true, ""));
  }
  void TearDown() override {
    headless::PumpPendingMessages();
    ResourceManager::Instance().Reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(WindowTest, CreationBuildsTheLayoutAndTakesItsSize) {
  TestWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, "t", kWsOverlappedWindow, 0), nullptr);
  EXPECT_EQ(wnd.inits, 1);
  headless::WindowState s = headless::GetWindowState(wnd.GetHWND());
  EXPECT_EQ(s.rect.width(), 320);
  EXPECT_EQ(s.rect.height(), 200);
  EXPECT_EQ(s.className, "TestWnd");
  wnd.CenterWindow();
  s = headless::GetWindowState(wnd.GetHWND());
  EXPECT_EQ(s.rect.left, (headless::WorkArea().width() - 320) / 2);
  // The hidden restore button takes no room.
  EXPECT_EQ(wnd.FindControl("mine")->GetPos().top, 60);
  wnd.SendUiMessage(kWmClose);
  EXPECT_EQ(wnd.finalMessages, 1);
  EXPECT_EQ(wnd.GetHWND(), nullptr);
}

TEST_F(WindowTest, MapsDispatchToTheMostDerivedEntryThenTheBase) {
  TestWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, "t", kWsOverlappedWindow, 0), nullptr);
  UiHandle h = wnd.GetHWND();
  PaintManager& pm = wnd.GetPaintManager();
  EXPECT_TRUE(headless::Click(pm, "mine"));
  EXPECT_TRUE(headless::Click(pm, "opt"));
  EXPECT_EQ(wnd.mine, 1);
  EXPECT_EQ(wnd.changes, 1);

  EXPECT_TRUE(headless::Click(pm, "minbtn"));
  EXPECT_EQ(headless::GetWindowState(h).showCommand, kSwMinimize);
  EXPECT_TRUE(headless::Click(pm, "maxbtn"));
  EXPECT_EQ(headless::GetWindowState(h).showCommand, kSwMaximize);
  EXPECT_FALSE(wnd.FindControl("maxbtn")->IsVisible());
  EXPECT_TRUE(headless::Click(pm, "restorebtn"));
  EXPECT_EQ(headless::GetWindowState(h).showCommand, kSwRestore);
  EXPECT_TRUE(wnd.FindControl("maxbtn")->IsVisible());

  // "closebtn" posts a close request carrying 1.
  EXPECT_TRUE(headless::Click(pm, "closebtn"));
  EXPECT_TRUE(headless::GetWindowState(h).exists);
  headless::PumpPendingMessages();
  EXPECT_FALSE(headless::GetWindowState(h).exists);
  EXPECT_EQ(wnd.finalMessages, 1);
}

TEST_F(WindowTest, ModalLoopReturnsTheCloseValueAndFreesTheOwner) {
  TestWnd owner;
  ASSERT_NE(owner.Create(nullptr, "owner", kWsOverlappedWindow, 0), nullptr);
  const struct {
    const char* how;
    std::function<void(TestWnd&)> close;
    uint32_t expected;
  } cases[] = {
      {"closebtn",
       [](TestWnd& d) { headless::Click(d.GetPaintManager(), "closebtn"); }, 1},
      {"Close(7)", [](TestWnd& d) { d.Close(7); }, 7},
      {"system close",
       [](TestWnd& d) { d.PostUiMessage(kWmSysCommand, kScClose); }, 0},
  };
  for (const auto& c : cases) {
    TestWnd dialog;
    ASSERT_NE(dialog.Create(owner.GetHWND(), "d", kWsPopup, kWsExToolWindow),
              nullptr);
    bool ownerDisabled = false;
    headless::PostThreadTask([&] {
      ownerDisabled = !headless::GetWindowState(owner.GetHWND()).enabled;
      c.close(dialog);
    });
    EXPECT_EQ(dialog.ShowModal(), c.expected) << c.how;
    EXPECT_TRUE(ownerDisabled) << c.how;
    EXPECT_TRUE(headless::GetWindowState(owner.GetHWND()).enabled) << c.how;
  }
  owner.SendUiMessage(kWmClose);
}

TEST_F(WindowTest, QuitDuringTheModalLoopEndsItAndIsPostedAgain) {
  TestWnd dialog;
  ASSERT_NE(dialog.Create(nullptr, "d", kWsPopup, 0), nullptr);
  headless::PostThreadTask([] { PostQuitMessage(5); });
  EXPECT_EQ(dialog.ShowModal(), 0u);
  EXPECT_FALSE(headless::PumpPendingMessages());  // the quit is back
  EXPECT_EQ(MessageLoop(), 5);
  dialog.SendUiMessage(kWmClose);
}

TEST_F(WindowTest, TimersTickInTheMessageLoopUntilKilled) {
  TestWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, "t", kWsOverlappedWindow, 0), nullptr);
  int ticks = 0;
  // Count the timer messages through a task that re-arms itself.
  ASSERT_TRUE(wnd.SetTimer(7, 10));
  uint32_t period = 0;
  EXPECT_TRUE(headless::HasTimer(wnd.GetHWND(), 7, &period));
  EXPECT_EQ(period, 10u);
  UiMessage msg;
  auto start = std::chrono::steady_clock::now();
  while (ticks < 3) {
    ASSERT_TRUE(backend::GetNextMessage(&msg));
    if (msg.message == kWmTimer && msg.wParam == 7)
      ++ticks;
    backend::DispatchNativeMessage(msg);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(25));
  EXPECT_TRUE(wnd.KillTimer(7));
  EXPECT_FALSE(headless::HasTimer(wnd.GetHWND(), 7));
  wnd.SendUiMessage(kWmClose);
}

TEST_F(WindowTest, TasksFromOtherThreadsRunOnTheWindowThread) {
  TestWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, "t", kWsOverlappedWindow, 0), nullptr);
  const std::thread::id uiThread = std::this_thread::get_id();
  std::thread::id ranOn;
  bool workerSawResult = false;
  std::thread worker([&] {
    workerSawResult = wnd.RunOnWindowThread(
        [&] {
          ranOn = std::this_thread::get_id();
          wnd.FindControl("mine")->SetText("from worker");
        },
        true);
    wnd.RunOnWindowThread([] { PostQuitMessage(0); }, false);
  });
  MessageLoop();
  worker.join();
  EXPECT_TRUE(workerSawResult);
  EXPECT_EQ(ranOn, uiThread);
  EXPECT_EQ(wnd.FindControl("mine")->GetText(), "from worker");
  wnd.SendUiMessage(kWmClose);
  // Once the window is gone nothing runs and the caller is told.
  bool ran = false;
  std::thread late(
      [&] { EXPECT_FALSE(wnd.RunOnWindowThread([&] { ran = true; }, true)); });
  late.join();
  EXPECT_FALSE(ran);
}

TEST_F(WindowTest, ABrokenLayoutShowsTheBoxAndExitsWithCode1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetLayoutFailureBox(
            [](const std::string& text, const std::string& caption) {
              std::fprintf(stderr, "box[%s|%s]\n", caption.c_str(),
                           ansiToUtf8(text).c_str());
            });
        TestWnd wnd("broken.xml");
        wnd.Create(nullptr, "t", kWsOverlappedWindow, 0);
      },
      ::testing::ExitedWithCode(1),
      "box\\[界面库\\|加载资源文件失败：broken.xml\\]");
  EXPECT_EXIT(
      {
        SetLayoutFailureBox([](const std::string& text, const std::string&) {
          std::fprintf(stderr, "box[%s]\n", ansiToUtf8(text).c_str());
        });
        TestWnd wnd("absent.xml");
        wnd.Create(nullptr, "t", kWsOverlappedWindow, 0);
      },
      ::testing::ExitedWithCode(1), "box\\[加载资源文件失败：absent.xml\\]");
}

}  // namespace
}  // namespace uikit
}  // namespace korvel
