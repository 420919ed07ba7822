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
  std::string GetWindowClassName() const override { return "Owner"; }
  std::string GetSkinFile() override { return "owner.xml"; }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Presses `button` of the open dialog of `className` from inside the loop.
void pressLater(const std::string& className, const std::string& button) {
  uikit::headless::PostThreadTask([className, button] {
    uikit::UiHandle h = uikit::headless::FindWindowByClass(className);
    auto* dialog = static_cast<uikit::SkinWindow*>(
        uikit::headless::GetWindowObject(h));
    ASSERT_NE(dialog, nullptr) << className;
    uikit::headless::Click(dialog->GetPaintManager(), button);
    // A press that closes nothing leaves the dialog open; end it the way
    // a user's Alt+F4 would, which answers 0. A dialog already gone takes
    // no message.
    uikit::headless::PostThreadTask([h] {
      uikit::backend::PostNativeMessage(h, uikit::kWmSysCommand,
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
              {"owner.xml", "<Window size=\"900,600\"><Label/></Window>"}}));
    uikit::ResourceManager::Instance().Reset();
    uikit::PaintManager::SetResourceType(uikit::ResourceType::kZip);
    ASSERT_TRUE(uikit::PaintManager::SetResourceZip(zip, true, ""));
    ASSERT_NE(
        owner_.Create(nullptr, "owner", uikit::kWsVisible, 0, 0, 0, 900, 600),
        nullptr);
  }
  void TearDown() override {
    owner_.SendUiMessage(uikit::kWmClose);
    uikit::headless::PumpPendingMessages();
    uikit::ResourceManager::Instance().Reset();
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
    EXPECT_EQ(showMessageDialog(owner_.GetHWND(), "a", "b"), c.expected)
        << c.button;
    EXPECT_EQ(uikit::headless::FindWindowByClass(msgWndClassName()), nullptr);
  }
}

TEST_F(DialogsTest, NetErrorDialogAnswersOneOnlyForItsButton) {
  pressLater(netErrWndClassName(), "okBtn");
  EXPECT_EQ(showNetErrorDialog(owner_.GetHWND(), "", ""), 1);
  pressLater(netErrWndClassName(), "nothing");
  EXPECT_EQ(showNetErrorDialog(owner_.GetHWND(), "", ""), 0);
}

TEST_F(DialogsTest, DialogIsCentredOverItsDisabledOwnerAndShowsTexts) {
  owner_.CenterWindow();
  uikit::UiRect ownerRect =
      uikit::headless::GetWindowState(owner_.GetHWND()).rect;
  uikit::headless::PostThreadTask([&] {
    uikit::UiHandle h = uikit::headless::FindWindowByClass(msgWndClassName());
    auto s = uikit::headless::GetWindowState(h);
    EXPECT_EQ(s.owner, owner_.GetHWND());
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.style & uikit::kWsPopup, uikit::kWsPopup);
    EXPECT_EQ(s.exStyle, uikit::kWsExToolWindow);
    EXPECT_EQ(s.rect.width(), 420);
    EXPECT_EQ(s.rect.left + s.rect.width() / 2,
              ownerRect.left + ownerRect.width() / 2);
    EXPECT_FALSE(uikit::headless::GetWindowState(owner_.GetHWND()).enabled);
    auto* dialog = static_cast<CMsgWnd*>(uikit::headless::GetWindowObject(h));
    EXPECT_EQ(dialog->FindControl("titleText")->GetText(), "first");
    EXPECT_EQ(dialog->FindControl("messageText")->GetText(), "second");
    uikit::headless::Click(dialog->GetPaintManager(), "okBtn");
  });
  EXPECT_EQ(showMessageDialog(owner_.GetHWND(), "first", "second"), 1);
  EXPECT_TRUE(uikit::headless::GetWindowState(owner_.GetHWND()).enabled);
}

TEST_F(DialogsTest, EmptyTextsKeepTheLayoutTexts) {
  uikit::headless::PostThreadTask([] {
    auto* dialog = static_cast<CNetErrWnd*>(uikit::headless::GetWindowObject(
        uikit::headless::FindWindowByClass(netErrWndClassName())));
    EXPECT_EQ(ansiToUtf8(dialog->FindControl("titleText")->GetText()),
              "网络连接失败");
    EXPECT_FALSE(dialog->FindControl("messageText")->GetText().empty());
    uikit::headless::Click(dialog->GetPaintManager(), "okBtn");
  });
  EXPECT_EQ(showNetErrorDialog(owner_.GetHWND(), "", ""), 1);
}

TEST_F(DialogsTest, NetErrorDialogFromAWorkerRunsOnTheOwnersThread) {
  int result = -1;
  bool dialogOnUiThread = false;
  std::thread worker([&] {
    result = showNetErrorDialog(owner_.GetHWND(), "", "");
    owner_.RunOnWindowThread([] { uikit::PostQuitMessage(0); }, false);
  });
  // Inside the owner's loop: wait for the dialog, then press its button.
  std::function<void()> pressWhenOpen = [&] {
    uikit::UiHandle h =
        uikit::headless::FindWindowByClass(netErrWndClassName());
    if (!h) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      uikit::headless::PostThreadTask(pressWhenOpen);
      return;
    }
    dialogOnUiThread = uikit::backend::IsWindowThread(h);
    auto* dialog =
        static_cast<CNetErrWnd*>(uikit::headless::GetWindowObject(h));
    uikit::headless::Click(dialog->GetPaintManager(), "okBtn");
  };
  uikit::headless::PostThreadTask(pressWhenOpen);
  EXPECT_EQ(uikit::MessageLoop(), 0);
  worker.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(dialogOnUiThread);
}

}  // namespace
}  // namespace korvel
