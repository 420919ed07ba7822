// CMsgWnd and CNetErrWnd on the headless backend.

#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "accessible_rows.h"
#include "common/text.h"
#include "support/test_zip.h"
#include "uikit/backend.h"
#include "uikit/headless/headless.h"

namespace korvel {
namespace {

// Drives the modal message and network error dialogs on a visible owner window and checks their
// answers, texts, placement and thread. A show call does not return until its dialog has closed,
// so a test on the main thread queues its button press first, and the dialog's own loop runs that
// task. The fixture packs a skin archive for each test and must select it before the owner is
// created, since the owner loads its layout from it.
class OwnerWnd : public uikit::SkinWindow {
 public:
  std::string getWindowClassName() const override { return "Owner"; }
  std::string getSkinFile() override { return "owner.xml"; }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Presses `button` of the open dialog of `className` from inside the loop.
void pressLater(const std::string& className, const std::string& button) {
  // The names are captured by value because pressLater returns before the task runs. Call it
  // before the show call, which would otherwise wait with nobody to press a button.
  uikit::headless::postThreadTask([className, button] {
    uikit::UiHandle h = uikit::headless::findWindowByClass(className);
    auto* dialog =
        static_cast<uikit::SkinWindow*>(uikit::headless::getWindowObject(h));
    ASSERT_NE(dialog, nullptr) << className;
    uikit::headless::click(dialog->getPaintManager(), button);
    // A press that closes nothing leaves the dialog open; end it the way
    // a user's Alt+F4 would, which answers 0. A dialog already gone takes
    // no message.
    uikit::headless::postThreadTask([h] {
      uikit::backend::postNativeMessage(h, uikit::kWmSysCommand,
                                        uikit::kScClose, 0);
    });
  });
}

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default skin's dialogs, plus (unless the test wants them as
    // they are) a closebtn in the message dialog to show that it does
    // nothing there.
    dir_ = testing_support::freshTestFolder("korvel_ui");
    const std::string skinDir =
        std::filesystem::path(KORVEL_SKIN_SOURCE_DIR).string() + "/";
    std::string msg = readFile(skinDir + "msg_wnd.xml");
    const std::string anchor = "<Control/>";
    size_t at = msg.rfind(anchor);
    ASSERT_NE(at, std::string::npos);
    if (withCloseButton_) {
      msg.replace(at, anchor.size(),
                  "<Button name=\"closebtn\" width=\"20\"/><Control/>");
    }
    const std::string zip = (dir_ / "skin.zip").string();
    ASSERT_TRUE(testing_support::writeZip(
        zip, {{"msg_wnd.xml", msg},
              {"net_err_wnd.xml", readFile(skinDir + "net_err_wnd.xml")},
              {"resources.xml", readFile(skinDir + "resources.xml")},
              {"texts_zh.xml", readFile(skinDir + "texts_zh.xml")},
              {"texts_en.xml", readFile(skinDir + "texts_en.xml")},
              {"owner.xml", "<Window size=\"900,600\"><Label/></Window>"}}));
    uikit::ResourceManager::instance().reset();
    uikit::PaintManager::setResourceType(uikit::ResourceType::kZip);
    ASSERT_TRUE(uikit::PaintManager::setResourceZip(zip, true, ""));
    ASSERT_TRUE(uikit::PaintManager::loadResource("resources.xml", nullptr));
    ASSERT_NE(
        owner_.create(nullptr, "owner", uikit::kWsVisible, 0, 0, 0, 900, 600),
        nullptr);
  }
  void TearDown() override {
    uikit::headless::setSystemDpi(uikit::kBaseDpi);
    owner_.sendUiMessage(uikit::kWmClose);
    uikit::headless::pumpPendingMessages();
    uikit::ResourceManager::instance().reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  OwnerWnd owner_;
  bool withCloseButton_ = true;
};

// The dialogs of the default skin as they are.
class DialogKeysTest : public DialogsTest {
 protected:
  DialogKeysTest() { withCloseButton_ = false; }
};

// One key press: the key and whether Shift or Alt is held.
struct Key {
  uint32_t key;
  uint32_t modifiers = 0;
};

// Reads the open dialog's controls as a screen reader lists them into
// `rows`, then presses `keys` on it, from inside the loop. A dialog that
// the keys leave open is closed the way a user's Alt+F4 would (0).
void keysLater(const std::string& className,
               std::vector<Key> keys,
               std::vector<std::string>* rows) {
  uikit::headless::postThreadTask([className, keys, rows] {
    uikit::UiHandle h = uikit::headless::findWindowByClass(className);
    auto* dialog =
        static_cast<uikit::SkinWindow*>(uikit::headless::getWindowObject(h));
    ASSERT_NE(dialog, nullptr) << className;
    if (rows)
      *rows = shownAccessibleRows(dialog->getPaintManager());
    for (const Key& k : keys)
      uikit::headless::pressKey(h, k.key, k.modifiers);
    uikit::headless::postThreadTask([h] {
      uikit::backend::postNativeMessage(h, uikit::kWmSysCommand,
                                        uikit::kScClose, 0);
    });
  });
}

TEST_F(DialogsTest, MessageDialogAnswersByButtonAndIgnoresCloseButton) {
  const struct {
    const char* button;
    // The closebtn press closes nothing, so its 0 comes from the system close that pressLater
    // queues behind every press.
    int expected;
  } cases[] = {{"cancelBtn", 0}, {"okBtn", 1}, {"closebtn", 0}};
  for (const auto& c : cases) {
    pressLater(msgWndClassName(), c.button);
    EXPECT_EQ(showMessageDialog(owner_.getHwnd(), "a", "b"), c.expected)
        << c.button;
    // A dialog left behind here could be found by the next round, which looks it up by the same
    // class name.
    EXPECT_EQ(uikit::headless::findWindowByClass(msgWndClassName()), nullptr);
  }
}

TEST_F(DialogsTest, NetErrorDialogAnswersOneOnlyForItsButton) {
  pressLater(netErrWndClassName(), "okBtn");
  EXPECT_EQ(showNetErrorDialog(owner_.getHwnd(), "", ""), 1);
  // This press closes nothing either, so the queued system close gives the answer.
  pressLater(netErrWndClassName(), "nothing");
  EXPECT_EQ(showNetErrorDialog(owner_.getHwnd(), "", ""), 0);
}

TEST_F(DialogsTest, DialogIsCentredOverItsDisabledOwnerAndShowsTexts) {
  // The owner moves before its rectangle is read; read earlier, it would describe the old place.
  owner_.centerWindow();
  uikit::UiRect ownerRect =
      uikit::headless::getWindowState(owner_.getHwnd()).rect;
  // Capturing ownerRect by reference works because the task runs inside showMessageDialog below,
  // while this scope is still alive.
  uikit::headless::postThreadTask([&] {
    uikit::UiHandle h = uikit::headless::findWindowByClass(msgWndClassName());
    auto s = uikit::headless::getWindowState(h);
    EXPECT_EQ(s.owner, owner_.getHwnd());
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.style & uikit::kWsPopup, uikit::kWsPopup);
    EXPECT_EQ(s.exStyle, uikit::kWsExToolWindow);
    EXPECT_EQ(s.rect.width(), 420);
    // Centres are compared, not edges: an owner 900 wide with its left at L has its centre at L +
    // 450, so a dialog 420 wide must start at L + 240.
    EXPECT_EQ(s.rect.left + s.rect.width() / 2,
              ownerRect.left + ownerRect.width() / 2);
    EXPECT_FALSE(uikit::headless::getWindowState(owner_.getHwnd()).enabled);
    auto* dialog = static_cast<CMsgWnd*>(uikit::headless::getWindowObject(h));
    EXPECT_EQ(dialog->findControl("titleText")->getText(), "first");
    EXPECT_EQ(dialog->findControl("messageText")->getText(), "second");
    uikit::headless::click(dialog->getPaintManager(), "okBtn");
  });
  EXPECT_EQ(showMessageDialog(owner_.getHwnd(), "first", "second"), 1);
  EXPECT_TRUE(uikit::headless::getWindowState(owner_.getHwnd()).enabled);
}

// On a screen at 150 % the dialog is its layout's 420 x 196 in layout
// units, still centred over its owner, with its buttons where the scaled
// layout puts them.
TEST_F(DialogsTest, DialogTakesItsSizeInLayoutUnitsAtTheScreensDpi) {
  owner_.centerWindow();
  const uikit::UiRect ownerRect =
      uikit::headless::getWindowState(owner_.getHwnd()).rect;
  uikit::headless::setSystemDpi(144);
  uikit::headless::postThreadTask([&] {
    uikit::UiHandle h = uikit::headless::findWindowByClass(msgWndClassName());
    const auto s = uikit::headless::getWindowState(h);
    EXPECT_EQ(s.dpi, 144);
    EXPECT_EQ(s.rect.width(), 630);
    EXPECT_EQ(s.rect.height(), 294);
    EXPECT_EQ(s.rect.left + s.rect.width() / 2,
              ownerRect.left + ownerRect.width() / 2);
    auto* dialog = static_cast<CMsgWnd*>(uikit::headless::getWindowObject(h));
    // The last of the bottom row (60 high, inset 24 right and 20 below, 96
    // wide at 100 %).
    const uikit::UiRect ok = dialog->findControl("okBtn")->getPos();
    EXPECT_EQ(ok.right, 630 - 36);
    EXPECT_EQ(ok.width(), 144);
    EXPECT_EQ(ok.top, 294 - 90);
    EXPECT_EQ(ok.bottom, 294 - 30);
    uikit::headless::click(dialog->getPaintManager(), "okBtn");
  });
  EXPECT_EQ(showMessageDialog(owner_.getHwnd(), "a", "b"), 1);
}

TEST_F(DialogsTest, EmptyTextsKeepTheLayoutTexts) {
  uikit::headless::postThreadTask([] {
    auto* dialog = static_cast<CNetErrWnd*>(uikit::headless::getWindowObject(
        uikit::headless::findWindowByClass(netErrWndClassName())));
    // Control texts are in the ANSI code page, so the text is converted before it is compared with
    // the UTF-8 literal.
    EXPECT_EQ(ansiToUtf8(dialog->findControl("titleText")->getText()),
              "网络连接失败");
    EXPECT_FALSE(dialog->findControl("messageText")->getText().empty());
    uikit::headless::click(dialog->getPaintManager(), "okBtn");
  });
  EXPECT_EQ(showNetErrorDialog(owner_.getHwnd(), "", ""), 1);
}

TEST_F(DialogsTest, NetErrorDialogFromAWorkerRunsOnTheOwnersThread) {
  int result = -1;
  bool dialogOnUiThread = false;
  // The worker stays in the show call until the dialog is answered, and only then posts the quit
  // that ends the main thread's loop.
  std::thread worker([&] {
    result = showNetErrorDialog(owner_.getHwnd(), "", "");
    owner_.runOnWindowThread([] { uikit::postQuitMessage(0); }, false);
  });
  // Inside the owner's loop: wait for the dialog, then press its button.
  std::function<void()> pressWhenOpen = [&] {
    uikit::UiHandle h =
        uikit::headless::findWindowByClass(netErrWndClassName());
    if (!h) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Queues itself again instead of waiting in place, so the loop can handle the worker's
      // request between tries. The task refers to pressWhenOpen itself, which therefore has to
      // outlive the loop.
      uikit::headless::postThreadTask(pressWhenOpen);
      return;
    }
    dialogOnUiThread = uikit::backend::isWindowThread(h);
    auto* dialog =
        static_cast<CNetErrWnd*>(uikit::headless::getWindowObject(h));
    uikit::headless::click(dialog->getPaintManager(), "okBtn");
  };
  uikit::headless::postThreadTask(pressWhenOpen);
  EXPECT_EQ(uikit::messageLoop(), 0);
  // The worker writes result, so it is read only after the join.
  worker.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(dialogOnUiThread);
}

TEST_F(DialogKeysTest, TheMessageDialogAnswersKeysAsItsButtons) {
  using uikit::kKeyEscape;
  using uikit::kKeyF4;
  using uikit::kKeyReturn;
  using uikit::kKeySpace;
  using uikit::kKeyTab;
  constexpr uint32_t kShift = uikit::headless::kModifierShift;
  constexpr uint32_t kAlt = uikit::headless::kModifierAlt;
  // The first button (no), the safe answer, has the focus.
  const struct {
    const char* keys;
    std::vector<Key> presses;
    int expected;
  } cases[] = {
      {"Enter", {{kKeyReturn}}, 0},
      {"Space", {{kKeySpace}}, 0},
      {"Tab Enter", {{kKeyTab}, {kKeyReturn}}, 1},
      {"Tab Space", {{kKeyTab}, {kKeySpace}}, 1},
      {"Shift+Tab Enter", {{kKeyTab, kShift}, {kKeyReturn}}, 1},
      {"Tab Tab Enter", {{kKeyTab}, {kKeyTab}, {kKeyReturn}}, 0},
      {"Esc", {{kKeyEscape}}, 0},
      {"Alt+F4", {{kKeyF4, kAlt}}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows;
    keysLater(msgWndClassName(), c.presses, &rows);
    EXPECT_EQ(showMessageDialog(owner_.getHwnd(), "a", "b"), c.expected)
        << c.keys;
    // The heading stays hidden; the prompt is the second text.
    EXPECT_EQ(rows, (std::vector<std::string>{"Korvel 安装向导|text|",
                                              "b|text|", "取消|button|Ff",
                                              "关闭并安装|button|f"}))
        << c.keys;
  }
}

TEST_F(DialogKeysTest, TheNetworkErrorNoticeAnswersKeysAsItsButton) {
  const struct {
    const char* keys;
    std::vector<Key> presses;
    int expected;
  } cases[] = {
      {"Enter", {{uikit::kKeyReturn}}, 1},
      {"Space", {{uikit::kKeySpace}}, 1},
      // Its one button is the whole round.
      {"Tab Enter", {{uikit::kKeyTab}, {uikit::kKeyReturn}}, 1},
      {"Esc", {{uikit::kKeyEscape}}, 0},
      {"Alt+F4", {{uikit::kKeyF4, uikit::headless::kModifierAlt}}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows;
    keysLater(netErrWndClassName(), c.presses, &rows);
    EXPECT_EQ(showNetErrorDialog(owner_.getHwnd(), "", ""), c.expected)
        << c.keys;
    ASSERT_EQ(rows.size(), 4u) << c.keys;
    EXPECT_EQ(rows[0], "Korvel 安装向导|text|");
    EXPECT_EQ(rows[1], "网络连接失败|text|");
    EXPECT_EQ(rows[2].substr(rows[2].size() - 6), "|text|");
    EXPECT_EQ(rows[3], "确定|button|Ff");
  }
}

}  // namespace
}  // namespace korvel
