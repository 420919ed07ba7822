#include "uikit/automation.h"

#include "uikit/backend.h"
#include "uikit/controls.h"

namespace korvel {
namespace uikit {

namespace {

// The left button's flag in a mouse message.
constexpr WParam kLeftButtonDown = 0x0001;

LParam PointParam(int x, int y) {
  return static_cast<LParam>((static_cast<uint32_t>(y) & 0xFFFF) << 16 |
                             (static_cast<uint32_t>(x) & 0xFFFF));
}

}  // namespace

bool PressControl(SkinWindow& window, const std::string& name) {
  Control* control = window.FindControl(name);
  if (!control || !control->IsClickable() || !control->IsReallyVisible() ||
      !control->IsReallyEnabled()) {
    return false;
  }
  const UiRect& r = control->GetPos();
  const LParam at = PointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  window.SendUiMessage(kWmMouseMove, 0, at);
  window.SendUiMessage(kWmLButtonDown, kLeftButtonDown, at);
  window.SendUiMessage(kWmLButtonUp, 0, at);
  return true;
}

SkinWindow* FindKitWindow(const std::string& className) {
  return dynamic_cast<SkinWindow*>(
      backend::WindowObjectOf(backend::FindNativeWindow(className)));
}

UiHandle GetWindowOwner(UiHandle window) {
  return backend::GetNativeOwner(window);
}

bool IsWindowShown(UiHandle window) {
  return backend::IsNativeWindowVisible(window);
}

bool IsForegroundWindow(UiHandle window) {
  return backend::IsForegroundNativeWindow(window);
}

bool IsTimerRunning(UiHandle window, uint32_t id) {
  return backend::HasNativeTimer(window, id);
}

bool DispatchPendingMessages() {
  return backend::DispatchPendingMessages();
}

}  // namespace uikit
}  // namespace korvel
