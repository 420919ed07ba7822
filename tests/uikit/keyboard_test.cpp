// The keyboard on the headless backend: the Tab order and what it passes
// over, the default button of each page, Enter and Space as clicks, Esc
// and Alt+F4, and when the focus mark shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_zip.h"
#include "uikit/automation.h"
#include "uikit/backend.h"
#include "uikit/headless/headless.h"
#include "uikit/skin_window.h"

namespace korvel {
namespace uikit {
namespace {

// Three pages; "last" comes first in the Tab order by its focusorder, the
// title-bar button and the label stay outside the pages.
constexpr char kLayout[] =
    "<Window size=\"400,300\"><VerticalLayout>"
    "<Button name=\"closebtn\" height=\"20\"/>"
    "<TabLayout name=\"pages\" height=\"160\">"
    "<VerticalLayout>"
    "<Button name=\"first\" height=\"20\"/>"
    "<Option name=\"opt\" height=\"20\"/>"
    "<Edit name=\"field\" height=\"20\"/>"
    "<Button name=\"hidden\" height=\"20\" visible=\"false\"/>"
    "<Button name=\"off\" height=\"20\" enabled=\"false\"/>"
    "<Button name=\"ok\" height=\"20\" default=\"true\"/>"
    "</VerticalLayout>"
    "<VerticalLayout>"
    "<Button name=\"next\" height=\"20\"/>"
    "<Button name=\"go\" height=\"20\" default=\"true\"/>"
    "</VerticalLayout>"
    "<VerticalLayout><Label text=\"wait\"/></VerticalLayout>"
    "</TabLayout>"
    "<Label name=\"text\" height=\"20\"/>"
    "<Button name=\"last\" height=\"20\" focusorder=\"1\"/>"
    "</VerticalLayout></Window>";

// A dialog's layouts: with a close button and without one.
constexpr char kDialogLayout[] =
    "<Window size=\"200,100\"><HorizontalLayout>"
    "<Button name=\"yes\"/><Button name=\"closebtn\"/>"
    "</HorizontalLayout></Window>";
constexpr char kBareDialogLayout[] =
    "<Window size=\"200,100\"><HorizontalLayout>"
    "<Button name=\"yes\"/></HorizontalLayout></Window>";

// Records every notification as "type:name".
class KeyWnd : public SkinWindow {
 public:
  explicit KeyWnd(std::string layout = "keys.xml")
      : layout_(std::move(layout)) {}
  std::string getWindowClassName() const override { return "KeyWnd"; }
  std::string getSkinFile() override { return layout_; }
  void notify(Notification& msg) override {
    seen.push_back(msg.type + ":" + msg.sender->getName());
    SkinWindow::notify(msg);
  }
  std::string focused() {
    Control* focus = getPaintManager().getFocus();
    return focus ? focus->getName() : "<none>";
  }
  TabLayout* pages() { return dynamic_cast<TabLayout*>(findControl("pages")); }

  std::vector<std::string> seen;

 private:
  std::string layout_;
};

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::freshTestFolder("korvel_uikit_keys");
    const std::string zip = (dir_ / "skin.zip").string();
    ASSERT_TRUE(
        testing_support::writeZip(zip, {{"keys.xml", kLayout},
                                        {"dialog.xml", kDialogLayout},
                                        {"bare.xml", kBareDialogLayout}}));
    ResourceManager::instance().reset();
    PaintManager::setResourceType(ResourceType::kZip);
    ASSERT_TRUE(PaintManager::setResourceZip(zip, true, ""));
    ASSERT_NE(wnd_.create(nullptr, "keys", kWsVisible | kWsOverlappedWindow, 0),
              nullptr);
  }
  void TearDown() override {
    if (headless::getWindowState(wnd_.getHwnd()).exists)
      wnd_.sendUiMessage(kWmClose);
    headless::pumpPendingMessages();
    ResourceManager::instance().reset();
    std::filesystem::remove_all(dir_);
  }

  void press(uint32_t key, uint32_t modifiers = 0) {
    ASSERT_TRUE(headless::pressKey(wnd_.getHwnd(), key, modifiers));
  }

  // The controls the focus visits with `count` presses of Tab (or
  // Shift+Tab).
  std::vector<std::string> tabs(int count, bool back = false) {
    std::vector<std::string> visited;
    for (int i = 0; i < count; ++i) {
      press(kKeyTab, back ? uint32_t{headless::kModifierShift} : 0u);
      visited.push_back(wnd_.focused());
    }
    return visited;
  }

  std::filesystem::path dir_;
  KeyWnd wnd_;
};

TEST_F(KeyboardTest, TabVisitsWhatCanTakeTheFocusInItsOrder) {
  std::vector<std::string> order;
  for (Control* control : wnd_.getPaintManager().getFocusOrder())
    order.push_back(control->getName());
  EXPECT_EQ(order, (std::vector<std::string>{"last", "closebtn", "first", "opt",
                                             "field", "hidden", "off", "ok",
                                             "next", "go"}));
  // The page's default button has the focus; Tab passes over the hidden
  // and the disabled button and the page that is not shown, round past
  // the end.
  EXPECT_EQ(wnd_.focused(), "ok");
  EXPECT_EQ(tabs(7), (std::vector<std::string>{"last", "closebtn", "first",
                                               "opt", "field", "ok", "last"}));
  EXPECT_EQ(tabs(3, true), (std::vector<std::string>{"ok", "field", "opt"}));
  // Another page: its controls are in the round, the first page's are not.
  wnd_.pages()->selectItem(1);
  EXPECT_EQ(wnd_.focused(), "go");
  EXPECT_EQ(tabs(4),
            (std::vector<std::string>{"last", "closebtn", "next", "go"}));
  // Tab is the kit's: nothing else hears of it.
  EXPECT_TRUE(wnd_.seen.empty());
}

TEST_F(KeyboardTest, TheDefaultButtonOfAShownPageTakesTheFocus) {
  PaintManager& pm = wnd_.getPaintManager();
  TabLayout* pages = wnd_.pages();
  const struct {
    const char* step;
    std::function<void()> act;
    const char* focused;
  } steps[] = {
      // The focused control disabled or hidden hands the focus on: to the
      // default button, or when that cannot take it, the page's first.
      {"disable ok", [&] { wnd_.findControl("ok")->setEnabled(false); },
       "first"},
      {"hide first", [&] { wnd_.findControl("first")->setVisible(false); },
       "opt"},
      {"page 1", [&] { pages->selectItem(1); }, "go"},
      // A page without a control that can take the focus: a control
      // outside the pages keeps it, one of the page that went loses it.
      {"page 2 from go", [&] { pages->selectItem(2); }, "<none>"},
      {"focus closebtn", [&] { pm.setFocus(wnd_.findControl("closebtn")); },
       "closebtn"},
      {"page 1 again", [&] { pages->selectItem(1); }, "go"},
      {"focus closebtn again",
       [&] { pm.setFocus(wnd_.findControl("closebtn")); }, "closebtn"},
      {"page 2 from closebtn", [&] { pages->selectItem(2); }, "closebtn"},
      // Nothing that cannot take the focus gets it.
      {"focus a hidden page's button",
       [&] { EXPECT_FALSE(pm.setFocus(wnd_.findControl("go"))); }, "closebtn"},
      {"focus a label",
       [&] { EXPECT_FALSE(pm.setFocus(wnd_.findControl("text"))); },
       "closebtn"},
  };
  EXPECT_EQ(wnd_.focused(), "ok");
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(wnd_.focused(), s.focused) << s.step;
  }
}

TEST_F(KeyboardTest, EnterAndSpacePressTheFocusedControlAsAClickDoes) {
  PaintManager& pm = wnd_.getPaintManager();
  auto* opt = dynamic_cast<OptionControl*>(wnd_.findControl("opt"));
  const struct {
    const char* focus;
    uint32_t key;
    std::vector<std::string> seen;
  } cases[] = {
      {"first", kKeyReturn, {"click:first"}},
      {"first", kKeySpace, {"click:first"}},
      {"opt", kKeySpace, {"click:opt", "selectchanged:opt"}},
      {"opt", kKeyReturn, {"click:opt", "selectchanged:opt"}},
      // In the field Space is typed; Enter presses the default button.
      {"field", kKeySpace, {}},
      {"field", kKeyReturn, {"click:ok"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(pm.setFocus(wnd_.findControl(c.focus)));
    wnd_.seen.clear();
    press(c.key);
    EXPECT_EQ(wnd_.seen, c.seen) << c.focus << " " << c.key;
  }
  // Two toggles: the option is back where it started.
  EXPECT_FALSE(opt->isSelected());
  // A held key presses once.
  ASSERT_TRUE(pm.setFocus(wnd_.findControl("first")));
  wnd_.seen.clear();
  wnd_.sendUiMessage(kWmKeyDown, kKeyReturn, kKeyRepeatBit);
  EXPECT_TRUE(wnd_.seen.empty());
  // Without a default button that can be pressed, Enter in the field
  // presses nothing.
  wnd_.findControl("ok")->setEnabled(false);
  ASSERT_TRUE(pm.setFocus(wnd_.findControl("field")));
  press(kKeyReturn);
  EXPECT_TRUE(wnd_.seen.empty());
}

TEST_F(KeyboardTest, EscClosesOnlyADialogAndAltF4PressesTheCloseButton) {
  // The main window: Esc does nothing, Alt+F4 is a click of closebtn.
  press(kKeyEscape);
  headless::pumpPendingMessages();
  EXPECT_TRUE(headless::getWindowState(wnd_.getHwnd()).exists);
  EXPECT_TRUE(wnd_.seen.empty());
  press(kKeyF4, headless::kModifierAlt);
  EXPECT_EQ(wnd_.seen, std::vector<std::string>{"click:closebtn"});
  headless::pumpPendingMessages();
  EXPECT_FALSE(headless::getWindowState(wnd_.getHwnd()).exists);

  // Dialogs, in the modal loop over another window: closebtn answers 1,
  // the system's close 0.
  KeyWnd owner;
  ASSERT_NE(owner.create(nullptr, "owner", kWsVisible, 0), nullptr);
  const struct {
    const char* layout;
    uint32_t key;
    uint32_t modifiers;
    uint32_t result;
  } cases[] = {
      {"dialog.xml", kKeyEscape, 0, 1},
      {"dialog.xml", kKeyF4, headless::kModifierAlt, 1},
      {"bare.xml", kKeyEscape, 0, 0},
      {"bare.xml", kKeyF4, headless::kModifierAlt, 0},
  };
  for (const auto& c : cases) {
    KeyWnd dialog(c.layout);
    ASSERT_NE(dialog.create(owner.getHwnd(), "d", kWsPopup, kWsExToolWindow),
              nullptr);
    bool ownerTookKeys = true;
    headless::postThreadTask([&] {
      // The disabled owner gets no keys while the dialog is open.
      ownerTookKeys = headless::pressKey(owner.getHwnd(), kKeyEscape);
      headless::pressKey(dialog.getHwnd(), c.key, c.modifiers);
    });
    EXPECT_EQ(dialog.showModal(), c.result) << c.layout << " " << c.key;
    EXPECT_FALSE(ownerTookKeys);
  }
  owner.sendUiMessage(kWmClose);
}

TEST_F(KeyboardTest, TheFocusMarkShowsOnceTheKeyboardIsUsed) {
  PaintManager& pm = wnd_.getPaintManager();
  EXPECT_FALSE(pm.isFocusMarkShown());
  // A click moves the focus, without the mark.
  ASSERT_TRUE(pressControl(wnd_, "first"));
  EXPECT_EQ(wnd_.focused(), "first");
  EXPECT_FALSE(pm.isFocusMarkShown());
  press(kKeyTab);
  EXPECT_TRUE(pm.isFocusMarkShown());
  // The mark is a ring just outside the control.
  Control* focus = pm.getFocus();
  const UiRect mark = pm.focusMarkRect(*focus);
  const int ring = PaintManager::kFocusMarkGap + focus->getFocusWidth();
  EXPECT_EQ(mark.left, focus->getPos().left - ring);
  EXPECT_EQ(mark.bottom, focus->getPos().bottom + ring);
}

}  // namespace
}  // namespace uikit
}  // namespace korvel
