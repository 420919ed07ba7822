// The system's accessibility interface for a window of the kit: its client
// area answers WM_GETOBJECT with an IAccessible object whose children are
// the window's controls (uikit/accessibility.h), so screen readers find
// the drawn controls with their names, roles, states and values; and the
// kit's changes become the system's events (NotifyWinEvent).
//
// One object per window, made at the first question and disconnected when
// the window goes: a client that still holds it then gets an error, never
// a control that is gone. Everything runs on the window's thread (the
// system brings the calls of other processes there).

#ifndef UIKIT_WIN32_ACCESSIBLE_WIN_H_
#define UIKIT_WIN32_ACCESSIBLE_WIN_H_

#include <windows.h>

#include "uikit/paint_manager.h"
#include "uikit/ui_types.h"

namespace korvel {
namespace uikit {
namespace win32 {

// The answer to WM_GETOBJECT for the window's client area (OBJID_CLIENT):
// the window's object, made now if it is the first question. 0 when it
// cannot be given (the caller then leaves the message to the system).
LRESULT accessibleObjectResult(HWND hwnd, PaintManager& manager, WPARAM wParam);

// Disconnects and drops the window's object (the window is going).
void releaseAccessibleObject(HWND hwnd);

// Does the default action of child `childId` that a client asked for
// (posted, so the client's call returned first).
void runAccessibleAction(PaintManager& manager, int childId);
// The message that carries it (wParam: the child id).
inline constexpr UINT kAccessibleActionMessage = WM_USER + 0x3F1;

// Tells the system of a change of child `childId` (0: the client area).
void notifyAccessibleEvent(HWND hwnd, AccessibleEvent event, int childId);

}  // namespace win32
}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_WIN32_ACCESSIBLE_WIN_H_
