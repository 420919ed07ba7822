// A window's controls as the system's accessibility interface presents
// them to screen readers, without the interface itself: which controls are
// there (every control with a role, in layout order), what each is called,
// its state, value and place, the one under a point, the way from one to
// the next, and what its default action does. The Win32 backend answers
// the system's questions (IAccessible) from these; tests ask the same
// questions on the headless backend.
//
// A control is known by its child id: its place in accessibleControls()
// plus one. Id 0 is the window itself. The ids stay as long as the control
// tree, which a window builds once.

#ifndef UIKIT_ACCESSIBILITY_H_
#define UIKIT_ACCESSIBILITY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "uikit/controls.h"
#include "uikit/ui_types.h"

namespace korvel {
namespace uikit {

class PaintManager;

// Every control of the window's tree with a role, hidden ones too (their
// state says so), in layout order.
std::vector<Control*> accessibleControls(const PaintManager& manager);

// The child id of `control`; 0 when it is not exposed.
int accessibleIdOf(const PaintManager& manager, const Control* control);
// The control of child id `id`, or null (0 and unknown ids).
Control* accessibleControl(const PaintManager& manager, int id);

// The state bits (AccessibleState) of a control of the window.
uint32_t accessibleStateOf(const PaintManager& manager, const Control& control);

// The child id of the topmost visible exposed control at the client
// coordinates (x, y); 0 when there is none (the window itself).
int accessibleHitTest(const PaintManager& manager, int x, int y);

// Directions from one child to another: in the list (next, previous,
// first, last), or on screen to the nearest visible control that way.
enum class AccessibleDirection {
  kNext,
  kPrevious,
  kFirst,
  kLast,
  kUp,
  kDown,
  kLeft,
  kRight,
};
// The child id reached from `fromId` (for kFirst and kLast, from the
// window: `fromId` is not used); 0 when there is none that way.
int accessibleNavigate(const PaintManager& manager,
                       int fromId,
                       AccessibleDirection direction);

// The name of the control's default action (ANSI): "press" for buttons,
// "check" or "uncheck" for options and "open" for links; empty when it has
// none (texts, progress, edits).
std::string accessibleDefaultAction(const Control& control);
// Does the default action: a press, as a click does it. False when the
// control has none or cannot be pressed now (hidden or disabled).
bool doAccessibleDefaultAction(Control& control);

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_ACCESSIBILITY_H_
