// What the kit needs of a windowing system, implemented once per backend:
// uikit/win32/ (real windows, GDI+ drawing) and uikit/headless/ (the same
// message queues and timers without pixels, for tests and the POSIX build).
// The rest of the kit is written against these functions only.
//
// Windows belong to the thread that created them: their messages are
// dispatched there, and a message posted from another thread waits in that
// thread's queue.

#ifndef UIKIT_BACKEND_H_
#define UIKIT_BACKEND_H_

#include <string>

#include "uikit/ui_types.h"

namespace korvel {
namespace uikit {

class NativeWindow;
class PaintManager;

// One queued message.
struct UiMessage {
  UiHandle window = nullptr;
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
};

namespace backend {

// Creates a window of `wnd`; its messages go to wnd->handleMessage, the
// creation message included (before this returns). Null on failure.
UiHandle createNativeWindow(NativeWindow* wnd,
                            UiHandle owner,
                            const std::string& className,
                            uint32_t classStyle,
                            const std::string& title,
                            uint32_t style,
                            uint32_t exStyle,
                            int x,
                            int y,
                            int cx,
                            int cy);
bool destroyNativeWindow(UiHandle window);
bool isNativeWindow(UiHandle window);
// The system's default handling of a message (closing destroys the window).
LResult defaultHandler(UiHandle window,
                       uint32_t message,
                       WParam wParam,
                       LParam lParam);

bool showNativeWindow(UiHandle window, int showCommand);
bool isNativeWindowVisible(UiHandle window);
bool enableNativeWindow(UiHandle window, bool enable);
bool isNativeWindowEnabled(UiHandle window);
void focusNativeWindow(UiHandle window);
UiHandle getNativeOwner(UiHandle window);

// Outer rectangle in screen coordinates, and moving it.
UiRect getNativeWindowRect(UiHandle window);
bool moveNativeWindow(UiHandle window, int x, int y, int cx, int cy);
// The work area of the monitor nearest to the window (or the primary one
// for null).
UiRect getWorkArea(UiHandle window);
// The DPI the window is drawn at: its monitor's where the system scales
// per monitor, the system's otherwise; kBaseDpi when the system cannot
// tell. A change reaches the window as kWmDpiChanged.
int getNativeWindowDpi(UiHandle window);

// Messages. sendNativeMessage runs the handler on the window's thread and
// returns its result (waiting when called from another thread; 0 when the
// window is gone).
LResult sendNativeMessage(UiHandle window,
                          uint32_t message,
                          WParam wParam,
                          LParam lParam);
bool postNativeMessage(UiHandle window,
                       uint32_t message,
                       WParam wParam,
                       LParam lParam);
void postQuit(int exitCode);
// Waits for the next message of this thread (timers included); false for
// the quit message (whose code is in wParam).
bool getNextMessage(UiMessage* msg);
void dispatchNativeMessage(const UiMessage& msg);
// True when the calling thread owns the window.
bool isWindowThread(UiHandle window);

bool setNativeTimer(UiHandle window, uint32_t id, uint32_t milliseconds);
bool killNativeTimer(UiHandle window, uint32_t id);
bool hasNativeTimer(UiHandle window, uint32_t id);

// Dispatches the calling thread's queued messages without waiting. False
// when the quit message was met; it stays queued for the loop that follows.
bool dispatchPendingMessages();

// The live window of `className` that this process created last, or null.
UiHandle findNativeWindow(const std::string& className);
// The kit window behind a window of this process, or null.
NativeWindow* windowObjectOf(UiHandle window);
// True when the window is the one in the foreground.
bool isForegroundNativeWindow(UiHandle window);

// Tells the backend which paint manager draws a window (null to forget).
void attachManager(UiHandle window, PaintManager* manager);

// Asks for a repaint of the whole window, or of one rectangle of its
// client area.
void invalidateNativeWindow(UiHandle window);
void invalidateNativeRect(UiHandle window, const UiRect& rect);
// Called after the manager laid its controls out (native child controls
// follow their controls).
void afterLayout(PaintManager& manager);
// Called before a control tree is dropped (native child controls go).
void beforeReap(PaintManager& manager);

// True while the key (kKeyShift...) is held down, as the key message being
// handled saw it.
bool isKeyDown(uint32_t key);
// Called when the manager's focused control changed (the native box of a
// focused edit control takes the system's focus).
void focusChanged(PaintManager& manager);
// Tells the system's accessibility interface (screen readers) of a change
// of the window's child `childId` (0: the window itself).
void accessibleEvent(UiHandle window, AccessibleEvent event, int childId);

// A message box. Returns the pressed button's id (1 for OK).
int showMessageBox(UiHandle owner,
                   const std::string& text,
                   const std::string& caption,
                   uint32_t flags);

}  // namespace backend
}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_BACKEND_H_
