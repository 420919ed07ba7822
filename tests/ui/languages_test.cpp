// The wizard's pages and dialogs in the run's language, on the headless
// backend with the default skin: English under "-lang en" and outside a
// Chinese locale; Chinese under "-lang zh" and by default in a Chinese
// locale, exactly as the skin's layouts held their texts before the skin
// had text tables. A skin of those plain layouts still runs the wizard.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/ui_language.h"
#include "fake_services.h"
#include "install/setup_options.h"
#include "platform/file_system.h"
#include "platform_test_support.h"
#include "support/test_zip.h"
#include "ui/dialogs.h"
#include "ui/main_wnd.h"
#include "uikit/headless/headless.h"

namespace korvel {
namespace {

using uikit::headless::click;

// The non-empty texts of a control tree, in tree order.
void collectTexts(uikit::Control* control, std::vector<std::string>* texts) {
  if (control == nullptr)
    return;
  if (!control->getText().empty())
    texts->push_back(control->getText());
  if (auto* container = dynamic_cast<uikit::Container*>(control)) {
    for (int i = 0; i < container->getCount(); ++i)
      collectTexts(container->getItemAt(i), texts);
  }
}

bool isAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80)
      return false;
  }
  return true;
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& shown : texts) {
    if (shown == text)
      return true;
  }
  return false;
}

// What the wizard shows before the user does anything: the texts of its
// three pages and its frame, of both dialogs with the layouts' own texts,
// and the folder browser's title.
struct Shown {
  std::vector<std::string> mainWindow;
  std::vector<std::string> messageDialog;
  std::vector<std::string> netErrorDialog;
  std::string browserTitle;
};

// The texts of the dialog of `className` that `open` shows, read inside
// its modal loop, which `button` then ends.
std::vector<std::string> dialogTexts(const std::string& className,
                                     const std::string& button,
                                     const std::function<void()>& open) {
  std::vector<std::string> texts;
  uikit::headless::postThreadTask([&] {
    auto* dialog =
        static_cast<uikit::SkinWindow*>(uikit::headless::getWindowObject(
            uikit::headless::findWindowByClass(className)));
    ASSERT_NE(dialog, nullptr) << className;
    collectTexts(dialog->getPaintManager().getRoot(), &texts);
    click(dialog->getPaintManager(), button);
  });
  open();
  return texts;
}

class LanguagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::freshTestFolder("korvel_ui");
    plainSkin_ = (dir_ / "plain.zip").string();
    std::map<std::string, std::string> entries;
    for (const char* name :
         {"resources.xml", "main_wnd.xml", "msg_wnd.xml", "net_err_wnd.xml"}) {
      std::string bytes;
      ASSERT_TRUE(platform::readFile(
          std::string(KORVEL_UI_TEST_DATA_DIR) + "/plain_skin/" + name, &bytes))
          << name;
      entries[name] = bytes;
    }
    ASSERT_TRUE(testing_support::writeZip(plainSkin_, entries));
  }
  void TearDown() override {
    setUiLanguage(UiLanguage::kChinese);
    uikit::ResourceManager::instance().reset();
    std::filesystem::remove_all(dir_);
  }

  void useSkin(const std::string& zip) {
    uikit::ResourceManager::instance().reset();
    uikit::PaintManager::setResourceType(uikit::ResourceType::kZip);
    ASSERT_TRUE(uikit::PaintManager::setResourceZip(zip, true, ""));
    ASSERT_TRUE(uikit::PaintManager::loadResource("resources.xml", nullptr));
  }

  // Opens the wizard with the skin in use, reads what it shows, opens each
  // dialog over it, and closes it again.
  Shown show() {
    FakeServices services;
    InstallState state;
    state.productId = "korvel";
    auto* wnd = new CMainWnd(state, false, services);
    EXPECT_NE(wnd->create(nullptr, "korvel",
                          uikit::kWsVisible | uikit::kWsOverlappedWindow, 0, 0,
                          0, 900, 600),
              nullptr);
    Shown shown;
    collectTexts(wnd->getPaintManager().getRoot(), &shown.mainWindow);
    EXPECT_TRUE(click(wnd->getPaintManager(), "customToggle"));
    EXPECT_TRUE(click(wnd->getPaintManager(), "browseBtn"));
    if (!services.browseTitles.empty())
      shown.browserTitle = ansiToUtf8(services.browseTitles.front());
    const uikit::UiHandle owner = wnd->getHwnd();
    shown.messageDialog = dialogTexts(msgWndClassName(), "cancelBtn", [&] {
      EXPECT_EQ(showMessageDialog(owner, "", ""), 0);
    });
    shown.netErrorDialog = dialogTexts(netErrWndClassName(), "okBtn", [&] {
      EXPECT_EQ(showNetErrorDialog(owner, "", ""), 1);
    });
    wnd->sendUiMessage(uikit::kWmClose);
    EXPECT_EQ(uikit::messageLoop(), 0);
    return shown;
  }

  std::filesystem::path dir_;
  std::string plainSkin_;
};

TEST_F(LanguagesTest, TheSwitchOrTheLocaleChoosesTheLanguageOfEveryWindow) {
  // What the plain layouts show is the Chinese every page must keep.
  setUiLanguage(UiLanguage::kChinese);
  ASSERT_NO_FATAL_FAILURE(useSkin(plainSkin_));
  const Shown plain = show();
  ASSERT_TRUE(contains(plain.mainWindow, utf8ToAnsi("立即安装")));
  ASSERT_TRUE(contains(plain.netErrorDialog, utf8ToAnsi("网络连接失败")));

  const struct {
    const char* name;
    std::vector<std::wstring> args;
    const char* locale;
    UiLanguage expected;
  } cases[] = {
      {"-lang en in a Chinese locale",
       {L"x", L"-lang", L"en"},
       "zh_CN.UTF-8",
       UiLanguage::kEnglish},
      {"-lang ZH elsewhere",
       {L"x", L"-lang", L"ZH"},
       "en_US.UTF-8",
       UiLanguage::kChinese},
      {"a Chinese locale", {L"x"}, "zh_TW.UTF-8", UiLanguage::kChinese},
      {"another locale", {L"x"}, "de_DE.UTF-8", UiLanguage::kEnglish},
      {"an unknown -lang is ignored",
       {L"x", L"-lang", L"fr"},
       "zh_CN.UTF-8",
       UiLanguage::kChinese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnvironment language("LANGUAGE", "");
    test::ScopedEnvironment all("LC_ALL", "");
    test::ScopedEnvironment messages("LC_MESSAGES", "");
    test::ScopedEnvironment lang("LANG", c.locale);
    SetupOptions options;
    options.parseCommandLine(c.args);
    EXPECT_EQ(chooseUiLanguage(options.language()), c.expected);
    ASSERT_NO_FATAL_FAILURE(useSkin(KORVEL_SKIN_ZIP));
    const Shown shown = show();
    if (c.expected == UiLanguage::kChinese) {
      EXPECT_EQ(shown.mainWindow, plain.mainWindow);
      EXPECT_EQ(shown.messageDialog, plain.messageDialog);
      EXPECT_EQ(shown.netErrorDialog, plain.netErrorDialog);
      EXPECT_EQ(shown.browserTitle, "从下面选择文件夹:");
      continue;
    }
    // No Chinese is left anywhere, and each text is the English one.
    EXPECT_EQ(shown.mainWindow.size(), plain.mainWindow.size());
    for (const auto* texts :
         {&shown.mainWindow, &shown.messageDialog, &shown.netErrorDialog}) {
      for (const std::string& text : *texts)
        EXPECT_TRUE(isAscii(text)) << ansiToUtf8(text);
    }
    for (const char* text :
         {"Korvel Setup", "Install now", "I agree to the", "User Agreement",
          "Privacy Policy", "Customize", "Browse...", "Installing Korvel",
          "Start now", "Korvel is now installed on your computer"}) {
      EXPECT_TRUE(contains(shown.mainWindow, text)) << text;
    }
    EXPECT_TRUE(contains(shown.messageDialog, "Cancel"));
    EXPECT_TRUE(contains(shown.messageDialog, "Continue"));
    EXPECT_TRUE(contains(shown.netErrorDialog, "Network connection failed"));
    EXPECT_TRUE(contains(shown.netErrorDialog, "OK"));
    EXPECT_EQ(shown.browserTitle, "Choose a folder below:");
  }
}

// A skin whose layouts hold their texts as plain text, made before skins
// had text tables, runs the wizard as before, in either language: its
// texts are its own, the program's are the run's language.
TEST_F(LanguagesTest, ASkinOfPlainLayoutsStillRunsTheWizard) {
  ASSERT_NO_FATAL_FAILURE(useSkin(plainSkin_));
  setUiLanguage(UiLanguage::kChinese);
  const Shown chinese = show();
  setUiLanguage(UiLanguage::kEnglish);
  const Shown english = show();
  EXPECT_EQ(english.mainWindow, chinese.mainWindow);
  EXPECT_EQ(english.netErrorDialog, chinese.netErrorDialog);
  EXPECT_EQ(english.browserTitle, "Choose a folder below:");

  // Its progress page has no figures below the percentage; the install
  // runs through it all the same.
  FakeServices services;
  InstallState state;
  state.productId = "korvel";
  auto* wnd = new CMainWnd(state, false, services);
  ASSERT_NE(wnd->create(nullptr, "korvel",
                        uikit::kWsVisible | uikit::kWsOverlappedWindow, 0, 0, 0,
                        900, 600),
            nullptr);
  EXPECT_EQ(wnd->progressDetail, nullptr);
  ASSERT_TRUE(click(wnd->getPaintManager(), "agreementOption"));
  ASSERT_TRUE(click(wnd->getPaintManager(), "installBtn"));
  EXPECT_EQ(services.starts, (std::vector<bool>{false, true}));
  wnd->selectPage(InstallWindow::kProgressPage);
  wnd->startProgressTimer();
  services.total = 1000;
  services.done = 500;
  services.arrived = 1000;
  wnd->sendUiMessage(uikit::kWmTimer, CMainWnd::kProgressTimerId);
  EXPECT_EQ(wnd->statusLabel->getText(), "50.0%");
  EXPECT_EQ(wnd->progressBar->getValue(), 50);
  wnd->sendUiMessage(uikit::kWmClose);
  EXPECT_EQ(uikit::messageLoop(), 0);
}

}  // namespace
}  // namespace korvel
