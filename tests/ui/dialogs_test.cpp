// CMsgWnd and CNetErrWnd on the headless backend.

#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/text.h"
#include "support/test_zip.h"
#include "uikit/backend.h"
#include "uikit/headless/headless.h"

namespace korvel {
namespace {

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
    // The default skin's dialogs, plus a closebtn in the message dialog to
    // show that it does nothing there.
    dir_ = testing_support::freshTestFolder("korvel_ui");
    const std::string skinDir =
        std::filesystem::path(KORVEL_SKIN_SOURCE_DIR).string() + "/";
    std::string msg = readFile(skinDir + "msg_wnd.xml");
    const std::string anchor = "<Control/>";
    size_t at = msg.rfind(anchor);
    ASSERT_NE(at, std::string::npos);
    msg.replace(at, anchor.size(),
                "<Button name=\"closebtn\" width=\"20\"/><Control/>");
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
};

TEST_F(DialogsTest, MessageDialogAnswersByButtonAndIgnoresCloseButton) {
  const struct {
    const char* button;
    int expected;
  } cases[] = {{"cancelBtn", 0}, {"okBtn", 1}, {"closebtn", 0}};
  for (const auto& c : cases) {
    pressLater(msgWndClassName(), c.button);
    EXPECT_EQ(showMessageDialog(owner_.getHwnd(), "a", "b"), c.expected)
        << c.button;
    EXPECT_EQ(uikit::headless::findWindowByClass(msgWndClassName()), nullptr);
  }
}

TEST_F(DialogsTest, NetErrorDialogAnswersOneOnlyForItsButton) {
  pressLater(netErrWndClassName(), "okBtn");
  EXPECT_EQ(showNetErrorDialog(owner_.getHwnd(), "", ""), 1);
  pressLater(netErrWndClassName(), "nothing");
  EXPECT_EQ(showNetErrorDialog(owner_.getHwnd(), "", ""), 0);
}

TEST_F(DialogsTest, DialogIsCentredOverItsDisabledOwnerAndShowsTexts) {
  owner_.centerWindow();
  uikit::UiRect ownerRect =
      uikit::headless::getWindowState(owner_.getHwnd()).rect;
  uikit::headless::postThreadTask([&] {
    uikit::UiHandle h = uikit::headless::findWindowByClass(msgWndClassName());
    auto s = uikit::headless::getWindowState(h);
    EXPECT_EQ(s.owner, owner_.getHwnd());
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.style & uikit::kWsPopup, uikit::kWsPopup);
    EXPECT_EQ(s.exStyle, uikit::kWsExToolWindow);
    EXPECT_EQ(s.rect.width(), 420);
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
  worker.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(dialogOnUiThread);
}

}  // namespace
}  // namespace korvel
