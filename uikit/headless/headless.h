// The headless backend's own interface, for tests and the POSIX build:
// windows without pixels whose state can be read back, presses of controls
// by name and of keys, the accessibility events a window sent, tasks run
// inside a thread's message loop, and the message box as an observable
// hook.

#ifndef UIKIT_HEADLESS_HEADLESS_H_
#define UIKIT_HEADLESS_HEADLESS_H_

#include <functional>
#include <string>
#include <vector>

#include "uikit/paint_manager.h"
#include "uikit/ui_types.h"
#include "uikit/window.h"

namespace korvel {
namespace uikit {
namespace headless {

// State of a headless window as the system would report it.
struct WindowState {
  bool exists = false;
  bool visible = false;
  bool enabled = true;
  int showCommand = 0;  // the last show command (kSwShow, kSwMinimize...)
  UiRect rect;
  std::string className;
  std::string title;
  UiHandle owner = nullptr;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  // How often another process asked to bring this top-level window to the
  // front.
  int foregroundRequests = 0;
  // The DPI the window is drawn at.
  int dpi = kBaseDpi;
};

WindowState getWindowState(UiHandle window);

// The most recently created live window of a class, or null.
UiHandle findWindowByClass(const std::string& className);
// The kit window object behind a live window, or null.
NativeWindow* getWindowObject(UiHandle window);

// Presses the named control as a mouse click would: only a control that is
// visible on screen and enabled can be pressed. False when the control is
// missing or cannot be pressed.
bool click(PaintManager& manager, const std::string& name);

// Keys held with a key press.
enum KeyModifier : uint32_t {
  kModifierShift = 0x1,
  kModifierAlt = 0x2,
};

// Presses and releases `key` (kKeyTab...) on the window, with the
// modifiers held meanwhile, as the system delivers a key to the window
// that has the keyboard focus (with Alt, as a system key). False, with
// nothing sent, when the window is gone or disabled (the owner of an open
// dialog).
bool pressKey(UiHandle window, uint32_t key, uint32_t modifiers = 0);

// What the window told the accessibility interface, oldest first.
struct AccessibleEventRecord {
  AccessibleEvent event;
  int childId;
};
std::vector<AccessibleEventRecord> accessibleEvents(UiHandle window);
void clearAccessibleEvents(UiHandle window);

// True when the window has a running timer with this id; its period in
// `milliseconds` when given.
bool hasTimer(UiHandle window, uint32_t id, uint32_t* milliseconds = nullptr);

// Queues `task` to run inside the calling thread's next message wait (a
// message loop or a modal loop).
void postThreadTask(std::function<void()> task);

// Dispatches every message already queued for the calling thread, without
// waiting and without timers. Returns false if a quit message was met (it
// stays pending).
bool pumpPendingMessages();

// Replaces the message box: gets the owner, text, caption and flags and
// returns the pressed button's id. Without a hook the box is written to
// standard error and answers 1 (OK).
using MessageBoxHook = std::function<
    int(UiHandle, const std::string&, const std::string&, uint32_t)>;
void setMessageBoxHook(MessageBoxHook hook);

// The size of the headless screen's work area (every monitor is this one).
UiRect workArea();

// The DPI of the headless screen, kBaseDpi at first: windows created from
// now on are drawn at it, as windows are at the system's scaling.
void setSystemDpi(int dpi);
// Moves the window to a monitor of another DPI: it gets kWmDpiChanged with
// that DPI and the rectangle the system would suggest (its top left corner
// kept, its size scaled from the old DPI to the new one). False when the
// window is gone.
bool changeWindowDpi(UiHandle window, int dpi);

}  // namespace headless
}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_HEADLESS_HEADLESS_H_
