// The window base on the headless backend: creation from the skin, the base
// click handler, notification maps, the modal loop, timers, tasks from other
// threads and the layout failure.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/text.h"
#include "common/ui_language.h"
#include "support/test_zip.h"
#include "uikit/backend.h"
#include "uikit/headless/headless.h"
#include "uikit/skin_window.h"

namespace korvel {
namespace uikit {
namespace {

// The fixture writes a small skin archive; each test builds a TestWnd from one of its layouts,
// feeds clicks, messages or tasks into the headless backend and reads the outcome from the
// window's counters, its controls and the backend's WindowState. The resource manager, the screen
// DPI and the message queue outlive a single window, so the fixture sets or clears them around a
// test. Posted work waits until a test pumps or enters a loop, while a sent close is finished when
// the call returns. Five of the six 20-high controls here are visible, which fixes the positions
// expected below.
constexpr char kLayout[] =
    "<Window size=\"320,200\" caption=\"30\"><VerticalLayout>"
    "<Button name=\"closebtn\" height=\"20\"/>"
    "<Button name=\"minbtn\" height=\"20\"/>"
    "<Button name=\"maxbtn\" height=\"20\"/>"
    "<Button name=\"restorebtn\" height=\"20\" visible=\"false\"/>"
    "<Button name=\"mine\" height=\"20\"/>"
    "<Option name=\"opt\" height=\"20\"/>"
    "</VerticalLayout></Window>";

// Counts the calls that reach it, so a test can tell how often a handler ran and not only that it
// did.
class TestWnd : public SkinWindow {
 public:
  explicit TestWnd(std::string layout = "test.xml")
      : layout_(std::move(layout)) {}
  std::string getWindowClassName() const override { return "TestWnd"; }
  // Selects the entry of the fixture's zip, so one class covers the good, the sizeless and the
  // failing layouts.
  std::string getSkinFile() override { return layout_; }
  const NotifyMap* getNotifyMap() const override { return &kMap; }
  void OnMine(Notification&) { ++mine; }
  void OnAnyChange(Notification&) { ++changes; }
  void initWindow() override { ++inits; }
  // The base version still has to run; the count then shows that a window ended exactly once.
  void onFinalMessage(UiHandle h) override {
    SkinWindow::onFinalMessage(h);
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

// The second entry's empty control name matches any sender: a click on "opt" raises
// "selectchanged" and lands in OnAnyChange without "opt" being listed.
const NotifyMapEntry TestWnd::kEntries[] = {
    {"click", "mine", KORVEL_NOTIFY_HANDLER(TestWnd, OnMine)},
    {"selectchanged", "", KORVEL_NOTIFY_HANDLER(TestWnd, OnAnyChange)},
};
// Events without an entry above go on to kBaseMap, which is how "closebtn" and "minbtn" work here.
// The 2 is the length of kEntries and has to change with it.
const NotifyMap TestWnd::kMap = {&SkinWindow::kBaseMap, kEntries, 2};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::freshTestFolder("korvel_uikit");
    const std::string zip = (dir_ / "skin.zip").string();
    ASSERT_TRUE(testing_support::writeZip(
        zip, {{"test.xml", kLayout},
              {"broken.xml", "<Window><Nope/></Window>"},
              {"sizeless.xml",
               "<Window><Button name=\"mine\" height=\"20\"/></Window>"}}));
    // Drops what an earlier test loaded before the new zip is made the source; the same entry
    // names occur in each test's archive.
    ResourceManager::instance().reset();
    PaintManager::setResourceType(ResourceType::kZip);
    ASSERT_TRUE(PaintManager::setResourceZip(zip, true, ""));
  }
  void TearDown() override {
    // Delivers what a test left in the queue, so that it can't run in the next one. The DPI is put
    // back because one test raises it to 144.
    headless::pumpPendingMessages();
    headless::setSystemDpi(kBaseDpi);
    ResourceManager::instance().reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// "mine" starts at 60 because the three visible buttons before it take 20 each; were the hidden
// one counted, it would be at 80.
TEST_F(WindowTest, CreationBuildsTheLayoutAndTakesItsSize) {
  TestWnd wnd;
  ASSERT_NE(wnd.create(nullptr, "t", kWsOverlappedWindow, 0), nullptr);
  EXPECT_EQ(wnd.inits, 1);
  headless::WindowState s = headless::getWindowState(wnd.getHwnd());
  EXPECT_EQ(s.rect.width(), 320);
  EXPECT_EQ(s.rect.height(), 200);
  EXPECT_EQ(s.className, "TestWnd");
  wnd.centerWindow();
  s = headless::getWindowState(wnd.getHwnd());
  EXPECT_EQ(s.rect.left, (headless::workArea().width() - 320) / 2);
  // The hidden restore button takes no room.
  EXPECT_EQ(wnd.findControl("mine")->getPos().top, 60);
  // No pump is needed after this: the send has run the whole close, final message included, by the
  // time it returns.
  wnd.sendUiMessage(kWmClose);
  EXPECT_EQ(wnd.finalMessages, 1);
  EXPECT_EQ(wnd.getHwnd(), nullptr);
}

// A window keeps its size in layout units: created at the screen's DPI,
// and moved to monitors of other DPIs, it takes the rectangle suggested to
// it and lays its controls out again there.
TEST_F(WindowTest, TheWindowAndItsLayoutFollowTheDpi) {
  // Has to precede create(), since a new window takes its scale from the screen: 144 / 96 = 1.5,
  // so 320 x 200 becomes 480 x 300. The position 40, 30 isn't scaled.
  headless::setSystemDpi(144);
  TestWnd wnd;
  ASSERT_NE(wnd.create(nullptr, "t", kWsOverlappedWindow, 0, 40, 30), nullptr);
  UiHandle h = wnd.getHwnd();
  struct Step {
    int dpi;
    int cx, cy;
    int mineTop, mineBottom;  // the fifth 20-high button, after four
  };
  // Of the four buttons before "mine" one is hidden, so its top is 3 * 20 units times the scale.
  // At 120 DPI the scale is 1.25: top 75, bottom 100, window 400 x 250.
  const Step steps[] = {
      {144, 480, 300, 90, 120},
      {192, 640, 400, 120, 160},
      {96, 320, 200, 60, 80},
      {120, 400, 250, 75, 100},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.dpi);
    // The first step checks the window as created, so no DPI change is sent for it.
    if (step.dpi != 144) {
      ASSERT_TRUE(headless::changeWindowDpi(h, step.dpi));
    }
    const headless::WindowState s = headless::getWindowState(h);
    EXPECT_EQ(s.dpi, step.dpi);
    EXPECT_EQ(wnd.getPaintManager().getDpi(), step.dpi);
    // Its place stays.
    EXPECT_EQ(s.rect.left, 40);
    EXPECT_EQ(s.rect.top, 30);
    EXPECT_EQ(s.rect.width(), step.cx);
    EXPECT_EQ(s.rect.height(), step.cy);
    const UiRect mine = wnd.findControl("mine")->getPos();
    EXPECT_EQ(mine.top, step.mineTop);
    EXPECT_EQ(mine.bottom, step.mineBottom);
    EXPECT_EQ(mine.right, step.cx);
  }
  wnd.sendUiMessage(kWmClose);
  // The handle was saved before the close; the backend no longer knows it and refuses the change.
  EXPECT_FALSE(headless::changeWindowDpi(h, 144));

  // Without a size of its layout, the size asked of create() is in layout
  // units too.
  TestWnd sizeless("sizeless.xml");
  // The screen is still at 144, as the steps above changed only the one window's DPI. The 200 x
  // 100 asked for therefore becomes 300 x 150.
  ASSERT_NE(
      sizeless.create(nullptr, "t", kWsOverlappedWindow, 0, 0, 0, 200, 100),
      nullptr);
  const headless::WindowState s = headless::getWindowState(sizeless.getHwnd());
  EXPECT_EQ(s.rect.width(), 300);
  EXPECT_EQ(s.rect.height(), 150);
  sizeless.sendUiMessage(kWmClose);
}

TEST_F(WindowTest, MapsDispatchToTheMostDerivedEntryThenTheBase) {
  TestWnd wnd;
  ASSERT_NE(wnd.create(nullptr, "t", kWsOverlappedWindow, 0), nullptr);
  // Kept in a local because getHwnd() is null after the close, and the last checks still ask the
  // backend about this handle.
  UiHandle h = wnd.getHwnd();
  PaintManager& pm = wnd.getPaintManager();
  EXPECT_TRUE(headless::click(pm, "mine"));
  EXPECT_TRUE(headless::click(pm, "opt"));
  EXPECT_EQ(wnd.mine, 1);
  EXPECT_EQ(wnd.changes, 1);

  // TestWnd has no entries for the window buttons, so these clicks show the fall through to the
  // base map. Maximizing also hides "maxbtn", and restoring shows it again.
  EXPECT_TRUE(headless::click(pm, "minbtn"));
  EXPECT_EQ(headless::getWindowState(h).showCommand, kSwMinimize);
  EXPECT_TRUE(headless::click(pm, "maxbtn"));
  EXPECT_EQ(headless::getWindowState(h).showCommand, kSwMaximize);
  EXPECT_FALSE(wnd.findControl("maxbtn")->isVisible());
  EXPECT_TRUE(headless::click(pm, "restorebtn"));
  EXPECT_EQ(headless::getWindowState(h).showCommand, kSwRestore);
  EXPECT_TRUE(wnd.findControl("maxbtn")->isVisible());

  // "closebtn" posts a close request carrying 1.
  EXPECT_TRUE(headless::click(pm, "closebtn"));
  EXPECT_TRUE(headless::getWindowState(h).exists);
  headless::pumpPendingMessages();
  EXPECT_FALSE(headless::getWindowState(h).exists);
  EXPECT_EQ(wnd.finalMessages, 1);
}

TEST_F(WindowTest, ModalLoopReturnsTheCloseValueAndFreesTheOwner) {
  TestWnd owner;
  ASSERT_NE(owner.create(nullptr, "owner", kWsOverlappedWindow, 0), nullptr);
  // Each way of closing has its own result: the button gives 1, close() gives its argument and a
  // system close gives 0.
  const struct {
    const char* how;
    std::function<void(TestWnd&)> close;
    uint32_t expected;
  } cases[] = {
      {"closebtn",
       [](TestWnd& d) { headless::click(d.getPaintManager(), "closebtn"); }, 1},
      {"close(7)", [](TestWnd& d) { d.close(7); }, 7},
      {"system close",
       [](TestWnd& d) { d.postUiMessage(kWmSysCommand, kScClose); }, 0},
  };
  for (const auto& c : cases) {
    TestWnd dialog;
    ASSERT_NE(dialog.create(owner.getHwnd(), "d", kWsPopup, kWsExToolWindow),
              nullptr);
    bool ownerDisabled = false;
    // showModal() doesn't return until the dialog closes, so the task is queued first and runs
    // inside the modal loop. That is the one moment when the owner can be seen disabled, so its
    // state is read before the close.
    headless::postThreadTask([&] {
      ownerDisabled = !headless::getWindowState(owner.getHwnd()).enabled;
      c.close(dialog);
    });
    EXPECT_EQ(dialog.showModal(), c.expected) << c.how;
    EXPECT_TRUE(ownerDisabled) << c.how;
    EXPECT_TRUE(headless::getWindowState(owner.getHwnd()).enabled) << c.how;
  }
  owner.sendUiMessage(kWmClose);
}

TEST_F(WindowTest, QuitDuringTheModalLoopEndsItAndIsPostedAgain) {
  TestWnd dialog;
  ASSERT_NE(dialog.create(nullptr, "d", kWsPopup, 0), nullptr);
  // The quit is taken by the inner loop, which gives up with 0 while the dialog is still open. Its
  // code 5 must survive for the outer loop, and does even after the pump has met it.
  headless::postThreadTask([] { postQuitMessage(5); });
  EXPECT_EQ(dialog.showModal(), 0u);
  EXPECT_FALSE(headless::pumpPendingMessages());  // the quit is back
  EXPECT_EQ(messageLoop(), 5);
  dialog.sendUiMessage(kWmClose);
}

TEST_F(WindowTest, TimersTickInTheMessageLoopUntilKilled) {
  TestWnd wnd;
  ASSERT_NE(wnd.create(nullptr, "t", kWsOverlappedWindow, 0), nullptr);
  int ticks = 0;
  // Count the timer messages through a task that re-arms itself.
  ASSERT_TRUE(wnd.setTimer(7, 10));
  uint32_t period = 0;
  EXPECT_TRUE(headless::hasTimer(wnd.getHwnd(), 7, &period));
  EXPECT_EQ(period, 10u);
  UiMessage msg;
  auto start = std::chrono::steady_clock::now();
  // The loop is written out to look at each message before dispatching it, and ends after three
  // ticks of timer 7.
  while (ticks < 3) {
    ASSERT_TRUE(backend::getNextMessage(&msg));
    if (msg.message == kWmTimer && msg.wParam == 7)
      ++ticks;
    backend::dispatchNativeMessage(msg);
  }
  // Three periods of 10 ms are nominally 30; the bound of 25 leaves room because the clock is read
  // after the timer was set.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(25));
  EXPECT_TRUE(wnd.killTimer(7));
  EXPECT_FALSE(headless::hasTimer(wnd.getHwnd(), 7));
  wnd.sendUiMessage(kWmClose);
}

TEST_F(WindowTest, TasksFromOtherThreadsRunOnTheWindowThread) {
  TestWnd wnd;
  ASSERT_NE(wnd.create(nullptr, "t", kWsOverlappedWindow, 0), nullptr);
  const std::thread::id uiThread = std::this_thread::get_id();
  std::thread::id ranOn;
  bool workerSawResult = false;
  std::thread worker([&] {
    // With true the call waits for the task, so its result and the captured locals are settled
    // before the worker goes on. The quit is queued after that and isn't waited for.
    workerSawResult = wnd.runOnWindowThread(
        [&] {
          ranOn = std::this_thread::get_id();
          wnd.findControl("mine")->setText("from worker");
        },
        true);
    wnd.runOnWindowThread([] { postQuitMessage(0); }, false);
  });
  // Must run before the join: the worker is waiting for a task that only this thread can execute,
  // so joining first would hang.
  messageLoop();
  worker.join();
  EXPECT_TRUE(workerSawResult);
  EXPECT_EQ(ranOn, uiThread);
  EXPECT_EQ(wnd.findControl("mine")->getText(), "from worker");
  wnd.sendUiMessage(kWmClose);
  // Once the window is gone nothing runs and the caller is told.
  bool ran = false;
  std::thread late(
      [&] { EXPECT_FALSE(wnd.runOnWindowThread([&] { ran = true; }, true)); });
  late.join();
  EXPECT_FALSE(ran);
}

TEST_F(WindowTest, ABrokenLayoutShowsTheBoxAndExitsWithCode1) {
  // The threadsafe style starts the test program afresh for the child instead of only forking,
  // which matters after tests that used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The box's texts are in the run's language, both in the ANSI code page.
  const struct {
    UiLanguage language;
    // A regular expression matched against the child's stderr, hence the escaped brackets and bar.
    const char* box;
  } languages[] = {
      {UiLanguage::kChinese, "box\\[界面库\\|加载资源文件失败：broken.xml\\]"},
      {UiLanguage::kEnglish,
       "box\\[Interface library\\|Failed to load the resource file: "
       "broken.xml\\]"},
  };
  for (const auto& c : languages) {
    EXPECT_EXIT(
        {
          setUiLanguage(c.language);
          setLayoutFailureBox([](const std::string& text,
                                 const std::string& caption) {
            // The caption is printed first although it is the second parameter. Both are converted
            // to UTF-8 to match the literals above.
            std::fprintf(stderr, "box[%s|%s]\n", ansiToUtf8(caption).c_str(),
                         ansiToUtf8(text).c_str());
          });
          TestWnd wnd("broken.xml");
          wnd.create(nullptr, "t", kWsOverlappedWindow, 0);
        },
        ::testing::ExitedWithCode(1), c.box);
  }
  // An entry missing from the zip ends the same way as a broken one. No language is set in this
  // child, and the Chinese text is what it shows by default.
  EXPECT_EXIT(
      {
        setLayoutFailureBox([](const std::string& text, const std::string&) {
          std::fprintf(stderr, "box[%s]\n", ansiToUtf8(text).c_str());
        });
        TestWnd wnd("absent.xml");
        wnd.create(nullptr, "t", kWsOverlappedWindow, 0);
      },
      ::testing::ExitedWithCode(1), "box\\[加载资源文件失败：absent.xml\\]");
}

}  // namespace
}  // namespace uikit
}  // namespace korvel
