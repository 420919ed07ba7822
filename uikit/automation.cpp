/*
 * Drives windows through the messages a user's mouse would cause, and passes questions about
 * window state straight to the backend.
 */
#include "uikit/automation.h"

#include "uikit/backend.h"
#include "uikit/controls.h"

namespace korvel {
namespace uikit {

namespace {

// The left button's flag in a mouse message.
constexpr WParam kLeftButtonDown = 0x0001;

LParam pointParam(int x, int y) {
  // Puts y in the high and x in the low 16 bits: x 300, y 20 gives 0x0014012C. The masks keep a
  // negative x from spilling into y's half.
  return static_cast<LParam>((static_cast<uint32_t>(y) & 0xFFFF) << 16 |
                             (static_cast<uint32_t>(x) & 0xFFFF));
}

}  // namespace

bool pressControl(SkinWindow& window, const std::string& name) {
  Control* control = window.findControl(name);
  if (!control || !control->isClickable() || !control->isReallyVisible() ||
      !control->isReallyEnabled()) {
    return false;
  }
  const UiRect& r = control->getPos();
  // Packed once before the first message, so all three carry the same point even if a handler
  // moves the control.
  const LParam at = pointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  window.sendUiMessage(kWmMouseMove, 0, at);
  window.sendUiMessage(kWmLButtonDown, kLeftButtonDown, at);
  window.sendUiMessage(kWmLButtonUp, 0, at);
  return true;
}

SkinWindow* findKitWindow(const std::string& className) {
  // A live window whose object is not a SkinWindow also gives null here.
  return dynamic_cast<SkinWindow*>(
      backend::windowObjectOf(backend::findNativeWindow(className)));
}

UiHandle getWindowOwner(UiHandle window) {
  return backend::getNativeOwner(window);
}

bool isWindowShown(UiHandle window) {
  return backend::isNativeWindowVisible(window);
}

bool isForegroundWindow(UiHandle window) {
  return backend::isForegroundNativeWindow(window);
}

bool isTimerRunning(UiHandle window, uint32_t id) {
  return backend::hasNativeTimer(window, id);
}

bool dispatchPendingMessages() {
  return backend::dispatchPendingMessages();
}

}  // namespace uikit
}  // namespace korvel
