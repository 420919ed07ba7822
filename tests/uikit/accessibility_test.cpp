// A window's controls as screen readers see them, on the headless backend:
// the children with their names, roles, values and states, hit testing,
// navigation, the default action and the events of changes.

#include "uikit/accessibility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "support/test_zip.h"
#include "uikit/headless/headless.h"
#include "uikit/skin_window.h"

namespace korvel {
namespace uikit {
namespace {

// Document order here fixes the child ids that the tests expect: title is 1, image 2, link 3, and
// so on to the hidden label gone, which is 11. The spacer has no role and uses up no number, so
// adding or moving a control that has one shifts the ids after it and the rows of the expected
// table. The button off is both disabled and default, which lets one control show both states and
// keeps the first focus away from it.
constexpr char kLayout[] =
    "<Window size=\"400,400\"><VerticalLayout>"
    "<Label name=\"title\" text=\"Title\" height=\"20\"/>"
    "<Button name=\"image\" accname=\"Close\" height=\"20\"/>"
    "<Button name=\"link\" text=\"Terms\" role=\"link\" height=\"20\"/>"
    "<Option name=\"check\" text=\"Agree\" height=\"20\"/>"
    "<HorizontalLayout height=\"20\">"
    "<Option name=\"one\" text=\"One\" group=\"g\"/>"
    "<Option name=\"two\" text=\"Two\" group=\"g\" selected=\"true\"/>"
    "</HorizontalLayout>"
    "<Progress name=\"bar\" accname=\"Progress\" min=\"0\" max=\"200\" "
    "value=\"50\" height=\"20\"/>"
    "<Edit name=\"field\" accname=\"Folder\" text=\"C:\\x\" height=\"20\"/>"
    "<Edit name=\"fixed\" readonly=\"true\" height=\"20\"/>"
    "<Button name=\"off\" text=\"Off\" enabled=\"false\" default=\"true\" "
    "height=\"20\"/>"
    "<Control name=\"spacer\" height=\"20\"/>"
    "<Label name=\"gone\" text=\"Gone\" visible=\"false\" height=\"20\"/>"
    "</VerticalLayout></Window>";

// The window's skin is the acc.xml entry that the fixture packs, so it can be created only after
// the resource ZIP is set.
class AccessibleWnd : public SkinWindow {
 public:
  std::string getWindowClassName() const override { return "AccWnd"; }
  std::string getSkinFile() override { return "acc.xml"; }
};

class AccessibilityTest : public ::testing::Test {
 protected:
  // The resource type and the ZIP are set before create, since the window takes its layout from
  // them. A failed assertion here ends the setup, and gtest then skips the test body.
  void SetUp() override {
    dir_ = testing_support::freshTestFolder("korvel_uikit_acc");
    const std::string zip = (dir_ / "skin.zip").string();
    ASSERT_TRUE(testing_support::writeZip(zip, {{"acc.xml", kLayout}}));
    ResourceManager::instance().reset();
    PaintManager::setResourceType(ResourceType::kZip);
    ASSERT_TRUE(PaintManager::setResourceZip(zip, true, ""));
    ASSERT_NE(wnd_.create(nullptr, "acc", kWsVisible | kWsOverlappedWindow, 0),
              nullptr);
  }
  // Close is sent and the queue drained while the skin is still in place; the resources are reset
  // and the folder removed after that.
  void TearDown() override {
    wnd_.sendUiMessage(kWmClose);
    headless::pumpPendingMessages();
    ResourceManager::instance().reset();
    std::filesystem::remove_all(dir_);
  }

  int idOf(const std::string& name) {
    return accessibleIdOf(wnd_.getPaintManager(), wnd_.findControl(name));
  }

  std::filesystem::path dir_;
  AccessibleWnd wnd_;
};

// An id is a control's place in the list plus one, and the two lookups must undo each other. The
// progress bar's 25% is 50 within the range 0 to 200.
TEST_F(AccessibilityTest, EveryControlWithARoleIsAChildInLayoutOrder) {
  const struct {
    const char* control;
    const char* name;
    AccessibleRole role;
    const char* value;
    uint32_t state;
  } expected[] = {
      {"title", "Title", AccessibleRole::kStaticText, "", 0},
      // The first control that takes the focus has it (the default button
      // is disabled).
      {"image", "Close", AccessibleRole::kPushButton, "",
       kStateFocused | kStateFocusable},
      {"link", "Terms", AccessibleRole::kLink, "", kStateFocusable},
      {"check", "Agree", AccessibleRole::kCheckBox, "", kStateFocusable},
      {"one", "One", AccessibleRole::kRadioButton, "", kStateFocusable},
      {"two", "Two", AccessibleRole::kRadioButton, "",
       kStateFocusable | kStateChecked},
      {"bar", "Progress", AccessibleRole::kProgressBar, "25%", 0},
      // An edit's text is its value, not its name.
      {"field", "Folder", AccessibleRole::kEditableText, "C:\\x",
       kStateFocusable},
      {"fixed", "", AccessibleRole::kEditableText, "",
       kStateFocusable | kStateReadOnly},
      {"off", "Off", AccessibleRole::kPushButton, "",
       kStateUnavailable | kStateDefault},
      {"gone", "Gone", AccessibleRole::kStaticText, "", kStateInvisible},
  };
  PaintManager& pm = wnd_.getPaintManager();
  const std::vector<Control*> children = accessibleControls(pm);
  // The loop below indexes expected by the children's positions, so a different count has to stop
  // the test here.
  ASSERT_EQ(children.size(), std::size(expected));
  for (size_t i = 0; i < children.size(); ++i) {
    const auto& e = expected[i];
    const Control& child = *children[i];
    SCOPED_TRACE(e.control);
    EXPECT_EQ(child.getName(), e.control);
    EXPECT_EQ(accessibleIdOf(pm, &child), static_cast<int>(i) + 1);
    EXPECT_EQ(accessibleControl(pm, static_cast<int>(i) + 1), &child);
    EXPECT_EQ(child.getAccessibleName(), e.name);
    EXPECT_EQ(child.getAccessibleRole(), e.role);
    EXPECT_EQ(child.getAccessibleValue(), e.value);
    EXPECT_EQ(accessibleStateOf(pm, child), e.state);
  }
  // Layouts and spacers are not there; neither are ids past the end.
  EXPECT_EQ(idOf("spacer"), 0);
  // Zero stands for no child, so ids run from 1 to the size of the list.
  EXPECT_EQ(accessibleControl(pm, 0), nullptr);
  EXPECT_EQ(accessibleControl(pm, static_cast<int>(children.size()) + 1),
            nullptr);
}

TEST_F(AccessibilityTest, HitTestAndNavigationFindTheNeighbours) {
  PaintManager& pm = wnd_.getPaintManager();
  const UiRect& link = wnd_.findControl("link")->getPos();
  EXPECT_EQ(accessibleHitTest(pm, link.left + 1, link.top + 1), idOf("link"));
  const UiRect& spacer = wnd_.findControl("spacer")->getPos();
  EXPECT_EQ(accessibleHitTest(pm, spacer.left + 1, spacer.top + 1), 0);
  // The hidden label takes no room and is hit nowhere.
  EXPECT_EQ(accessibleHitTest(pm, 399, 399), 0);

  // The hidden label counts too: the step to the last child must give 11, and gone also steps back
  // to off, while the directions on screen pass it over.
  const int count = static_cast<int>(accessibleControls(pm).size());
  const struct {
    const char* from;
    AccessibleDirection direction;
    int expected;
  } cases[] = {
      {"title", AccessibleDirection::kNext, idOf("image")},
      {"title", AccessibleDirection::kPrevious, 0},
      {"gone", AccessibleDirection::kNext, 0},
      {"gone", AccessibleDirection::kPrevious, idOf("off")},
      {"title", AccessibleDirection::kFirst, 1},
      {"title", AccessibleDirection::kLast, count},
      // On screen: the radio buttons side by side, the rest one above the
      // other; the hidden label is on no side.
      {"one", AccessibleDirection::kRight, idOf("two")},
      {"two", AccessibleDirection::kLeft, idOf("one")},
      {"one", AccessibleDirection::kLeft, 0},
      {"title", AccessibleDirection::kDown, idOf("image")},
      {"bar", AccessibleDirection::kUp, idOf("one")},
      {"off", AccessibleDirection::kDown, 0},
  };
  // Two radio buttons lie above the bar, and going up from it must give the first of them. Below
  // off there are only the spacer, which has no role, and the hidden label, hence 0.
  for (const auto& c : cases) {
    EXPECT_EQ(accessibleNavigate(pm, idOf(c.from), c.direction), c.expected)
        << c.from << " " << static_cast<int>(c.direction);
  }
}

// The name of a check box's action follows its state, so it is read once before and once after the
// press. The names come in the ANSI code page and are converted to UTF-8 to match the literals.
TEST_F(AccessibilityTest, TheDefaultActionIsAPress) {
  auto* check = dynamic_cast<OptionControl*>(wnd_.findControl("check"));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(ansiToUtf8(accessibleDefaultAction(*check)), "勾选");
  EXPECT_TRUE(doAccessibleDefaultAction(*check));
  EXPECT_TRUE(check->isSelected());
  EXPECT_EQ(ansiToUtf8(accessibleDefaultAction(*check)), "取消勾选");
  EXPECT_EQ(ansiToUtf8(accessibleDefaultAction(*wnd_.findControl("image"))),
            "按下");
  EXPECT_EQ(ansiToUtf8(accessibleDefaultAction(*wnd_.findControl("link"))),
            "打开");
  // A disabled button cannot be pressed; texts and fields have no action.
  EXPECT_FALSE(doAccessibleDefaultAction(*wnd_.findControl("off")));
  // An empty action name and a refused press go together, so these controls are asked for both.
  for (const char* name : {"title", "bar", "field"}) {
    EXPECT_TRUE(accessibleDefaultAction(*wnd_.findControl(name)).empty())
        << name;
    EXPECT_FALSE(doAccessibleDefaultAction(*wnd_.findControl(name))) << name;
  }
}

TEST_F(AccessibilityTest, ChangesAreToldWithTheChildsId) {
  using Record = headless::AccessibleEventRecord;
  // Compares event and child id position by position, so the order of the events counts as well as
  // their number.
  auto same = [](const std::vector<Record>& a, const std::vector<Record>& b) {
    if (a.size() != b.size())
      return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].event != b[i].event || a[i].childId != b[i].childId)
        return false;
    }
    return true;
  };
  const UiHandle h = wnd_.getHwnd();
  // The window's first focus was told when it was built.
  EXPECT_TRUE(same(headless::accessibleEvents(h),
                   {{AccessibleEvent::kFocus, idOf("image")}}));
  // Without this the focus event from the window's creation would head the list compared below.
  headless::clearAccessibleEvents(h);

  // Each of the five steps from here to the Tab key makes one event, in this order. Enabling off
  // does not pull the focus to it although it is the default button, so Tab goes from image on to
  // link.
  dynamic_cast<OptionControl*>(wnd_.findControl("check"))->selected(true);
  dynamic_cast<ProgressControl*>(wnd_.findControl("bar"))->setValue(120);
  wnd_.findControl("title")->setText("Other");
  wnd_.findControl("off")->setEnabled(true);
  ASSERT_TRUE(headless::pressKey(h, kKeyTab));
  // No change, no event; a control without a role tells nothing.
  dynamic_cast<ProgressControl*>(wnd_.findControl("bar"))->setValue(120);
  wnd_.findControl("spacer")->setVisible(false);
  EXPECT_TRUE(same(headless::accessibleEvents(h),
                   {{AccessibleEvent::kStateChange, idOf("check")},
                    {AccessibleEvent::kValueChange, idOf("bar")},
                    {AccessibleEvent::kNameChange, idOf("title")},
                    {AccessibleEvent::kStateChange, idOf("off")},
                    {AccessibleEvent::kFocus, idOf("link")}}));
  // 120 in the range 0 to 200 is 60 percent; the repeated setValue left it there.
  EXPECT_EQ(wnd_.findControl("bar")->getAccessibleValue(), "60%");
}

}  // namespace
}  // namespace uikit
}  // namespace korvel
