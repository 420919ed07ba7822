// Driving the kit's windows as their user would, from the thread that owns
// them: presses by control name, windows found by class, their state read
// back. Tests of whole runs use it alike on both backends.

#ifndef UIKIT_AUTOMATION_H_
#define UIKIT_AUTOMATION_H_

#include <cstdint>
#include <string>

#include "uikit/skin_window.h"
#include "uikit/ui_types.h"

namespace korvel {
namespace uikit {

// Presses the named control of `window` with the mouse messages of a click
// at its centre. False, with nothing sent, when the control is missing,
// hidden or disabled.
bool pressControl(SkinWindow& window, const std::string& name);

// The kit window of the live window of `className` in this process, or
// null.
SkinWindow* findKitWindow(const std::string& className);

UiHandle getWindowOwner(UiHandle window);
bool isWindowShown(UiHandle window);
bool isForegroundWindow(UiHandle window);
bool isTimerRunning(UiHandle window, uint32_t id);

// Dispatches the calling thread's queued messages without waiting. False
// when the quit message was met; it stays queued for the loop that follows.
bool dispatchPendingMessages();

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_AUTOMATION_H_
