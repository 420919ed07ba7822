#include "uikit/accessibility.h"

#include <limits>

#include "common/scrambled_text.h"
#include "common/text.h"
#include "common/ui_text.h"
#include "uikit/paint_manager.h"

namespace korvel {
namespace uikit {

namespace {

// The default actions as a screen reader names them.
constexpr auto kActionPress = KORVEL_SCRAMBLE_TEXTS("按下", "Press");
constexpr auto kActionCheck = KORVEL_SCRAMBLE_TEXTS("勾选", "Check");
constexpr auto kActionUncheck = KORVEL_SCRAMBLE_TEXTS("取消勾选", "Uncheck");
constexpr auto kActionSelect = KORVEL_SCRAMBLE_TEXTS("选择", "Select");
constexpr auto kActionOpen = KORVEL_SCRAMBLE_TEXTS("打开", "Open");

void collect(Control* control, std::vector<Control*>* out) {
  if (control->getAccessibleRole() != AccessibleRole::kNone)
    out->push_back(control);
  if (auto* container = dynamic_cast<Container*>(control)) {
    for (int i = 0; i < container->getCount(); ++i)
      collect(container->getItemAt(i), out);
  }
}

// How far apart two spans of one axis are: 0 when they overlap.
int64_t apart(int aStart, int aEnd, int bStart, int bEnd) {
  if (bEnd <= aStart)
    return int64_t{aStart} - bEnd;
  if (aEnd <= bStart)
    return int64_t{bStart} - aEnd;
  return 0;
}

}  // namespace

std::vector<Control*> accessibleControls(const PaintManager& manager) {
  std::vector<Control*> controls;
  if (Control* root = manager.getRoot())
    collect(root, &controls);
  return controls;
}

int accessibleIdOf(const PaintManager& manager, const Control* control) {
  if (!control)
    return 0;
  const std::vector<Control*> controls = accessibleControls(manager);
  for (size_t i = 0; i < controls.size(); ++i) {
    if (controls[i] == control)
      return static_cast<int>(i) + 1;
  }
  return 0;
}

Control* accessibleControl(const PaintManager& manager, int id) {
  const std::vector<Control*> controls = accessibleControls(manager);
  if (id < 1 || id > static_cast<int>(controls.size()))
    return nullptr;
  return controls[static_cast<size_t>(id) - 1];
}

uint32_t accessibleStateOf(const PaintManager& manager,
                           const Control& control) {
  uint32_t state = 0;
  if (manager.getFocus() == &control)
    state |= kStateFocused;
  if (control.canTakeFocusNow())
    state |= kStateFocusable;
  if (auto* option = dynamic_cast<const OptionControl*>(&control)) {
    if (option->isSelected())
      state |= kStateChecked;
  }
  if (!control.isReallyEnabled())
    state |= kStateUnavailable;
  if (!control.isReallyVisible())
    state |= kStateInvisible;
  if (auto* button = dynamic_cast<const Button*>(&control)) {
    if (button->isDefault())
      state |= kStateDefault;
  }
  if (auto* edit = dynamic_cast<const Edit*>(&control)) {
    if (edit->isReadOnly())
      state |= kStateReadOnly;
  }
  return state;
}

int accessibleHitTest(const PaintManager& manager, int x, int y) {
  const std::vector<Control*> controls = accessibleControls(manager);
  // Later controls are drawn over earlier ones.
  for (size_t i = controls.size(); i > 0; --i) {
    const Control* control = controls[i - 1];
    if (control->isReallyVisible() && control->getPos().contains(x, y))
      return static_cast<int>(i);
  }
  return 0;
}

int accessibleNavigate(const PaintManager& manager,
                       int fromId,
                       AccessibleDirection direction) {
  const std::vector<Control*> controls = accessibleControls(manager);
  const int count = static_cast<int>(controls.size());
  switch (direction) {
    case AccessibleDirection::kFirst:
      return count > 0 ? 1 : 0;
    case AccessibleDirection::kLast:
      return count;
    case AccessibleDirection::kNext:
      return fromId >= 1 && fromId < count ? fromId + 1 : 0;
    case AccessibleDirection::kPrevious:
      return fromId > 1 && fromId <= count ? fromId - 1 : 0;
    default:
      break;
  }
  if (fromId < 1 || fromId > count)
    return 0;
  // On screen: the nearest visible control that lies wholly that way, the
  // gap between them counting once and how far it is off to the side
  // twice.
  const UiRect& from = controls[static_cast<size_t>(fromId) - 1]->getPos();
  int best = 0;
  int64_t bestCost = std::numeric_limits<int64_t>::max();
  for (int id = 1; id <= count; ++id) {
    const Control* other = controls[static_cast<size_t>(id) - 1];
    if (id == fromId || !other->isReallyVisible())
      continue;
    const UiRect& to = other->getPos();
    int64_t gap = 0;
    int64_t across = 0;
    switch (direction) {
      case AccessibleDirection::kUp:
        gap = int64_t{from.top} - to.bottom;
        across = apart(from.left, from.right, to.left, to.right);
        break;
      case AccessibleDirection::kDown:
        gap = int64_t{to.top} - from.bottom;
        across = apart(from.left, from.right, to.left, to.right);
        break;
      case AccessibleDirection::kLeft:
        gap = int64_t{from.left} - to.right;
        across = apart(from.top, from.bottom, to.top, to.bottom);
        break;
      default:
        gap = int64_t{to.left} - from.right;
        across = apart(from.top, from.bottom, to.top, to.bottom);
        break;
    }
    if (gap < 0)
      continue;
    const int64_t cost = gap + 2 * across;
    if (cost < bestCost) {
      bestCost = cost;
      best = id;
    }
  }
  return best;
}

std::string accessibleDefaultAction(const Control& control) {
  switch (control.getAccessibleRole()) {
    case AccessibleRole::kPushButton:
      return utf8ToAnsi(kActionPress.str());
    case AccessibleRole::kLink:
      return utf8ToAnsi(kActionOpen.str());
    case AccessibleRole::kRadioButton:
      return utf8ToAnsi(kActionSelect.str());
    case AccessibleRole::kCheckBox: {
      const auto* option = dynamic_cast<const OptionControl*>(&control);
      return utf8ToAnsi(option && option->isSelected() ? kActionUncheck.str()
                                                       : kActionCheck.str());
    }
    default:
      return std::string();
  }
}

bool doAccessibleDefaultAction(Control& control) {
  if (accessibleDefaultAction(control).empty())
    return false;
  return control.activate();
}

}  // namespace uikit
}  // namespace korvel
