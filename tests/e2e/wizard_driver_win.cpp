#include "wizard_driver.h"

#include <windows.h>

#include <utility>

namespace korvel {
namespace e2e {

namespace {

HWND hwndOf(uikit::UiHandle window) {
  return static_cast<HWND>(window);
}

// The one window watch of whenWindowUp; a thread timer looks for it.
struct WindowWatch {
  std::string className;
  std::function<void(uikit::WindowImplBase&)> action;
};
WindowWatch g_watch;

void CALLBACK lookForWatchedWindow(HWND, UINT, UINT_PTR id, DWORD) {
  uikit::WindowImplBase* window = findKitWindow(g_watch.className);
  if (!window)
    return;  // not up yet: the timer comes again
  KillTimer(nullptr, id);
  const std::function<void(uikit::WindowImplBase&)> action =
      std::move(g_watch.action);
  g_watch = WindowWatch();
  action(*window);
}

}  // namespace

bool press(uikit::WindowImplBase& window, const std::string& name) {
  uikit::CControlUI* control = window.FindControl(name);
  if (!control || !control->IsClickable() || !control->IsReallyVisible() ||
      !control->IsReallyEnabled()) {
    return false;
  }
  // Real mouse messages at the control's centre, as a user's click.
  const uikit::UiRect& r = control->GetPos();
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  HWND hwnd = hwndOf(window.GetHWND());
  SendMessageA(hwnd, WM_MOUSEMOVE, 0, at);
  SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageA(hwnd, WM_LBUTTONUP, 0, at);
  return true;
}

uikit::WindowImplBase* findKitWindow(const std::string& className) {
  HWND hwnd = FindWindowA(className.c_str(), nullptr);
  if (!hwnd)
    return nullptr;
  // The kit keeps its window object in the window's user data.
  return dynamic_cast<uikit::WindowImplBase*>(
      reinterpret_cast<uikit::CWindowWnd*>(
          GetWindowLongPtrA(hwnd, GWLP_USERDATA)));
}

void whenWindowUp(const std::string& className,
                  std::function<void(uikit::WindowImplBase&)> action) {
  g_watch.className = className;
  g_watch.action = std::move(action);
  SetTimer(nullptr, 0, 20, &lookForWatchedWindow);
}

uikit::UiHandle ownerOf(uikit::UiHandle window) {
  return GetWindow(hwndOf(window), GW_OWNER);
}

bool isShown(uikit::UiHandle window) {
  return IsWindowVisible(hwndOf(window)) != FALSE;
}

bool timerRunning(uikit::UiHandle window, uint32_t id, uint32_t period) {
  // Windows cannot be asked for a timer; ending one tells whether it ran,
  // and it is set again at once with its period.
  if (!KillTimer(hwndOf(window), id))
    return false;
  SetTimer(hwndOf(window), id, period, nullptr);
  return true;
}

void pumpPendingMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// A plain top-level window of this thread takes the foreground.
ForegroundElsewhere::ForegroundElsewhere(uikit::UiHandle window)
    : window_(window) {
  HWND other = CreateWindowExA(0, "STATIC", "elsewhere",
                               WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                               nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  pumpPendingMessages();
  other_ = other;
}

ForegroundElsewhere::~ForegroundElsewhere() {
  DestroyWindow(hwndOf(other_));
}

bool ForegroundElsewhere::broughtForward() const {
  return GetForegroundWindow() == hwndOf(window_);
}

}  // namespace e2e
}  // namespace korvel
