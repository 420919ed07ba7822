// What the in-process wizard tests do with windows, on either backend: the
// user's presses, the dialogs coming up, the window's state, and message
// pumping on the window thread. Every function runs on the thread of the
// windows it touches.

#ifndef TESTS_E2E_WIZARD_DRIVER_H_
#define TESTS_E2E_WIZARD_DRIVER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "uikit/ui_types.h"
#include "uikit/window_impl_base.h"

namespace korvel {
namespace e2e {

// Presses the named control of `window` as a mouse click would. False when
// the control is missing, hidden or disabled, so that nothing can be
// pressed.
bool press(uikit::WindowImplBase& window, const std::string& name);

// The kit window object of the live window of `className`, or null.
uikit::WindowImplBase* findKitWindow(const std::string& className);

// Once a kit window of `className` is up, runs `action` on it inside the
// calling thread's message wait (the message loop or a modal loop).
void whenWindowUp(const std::string& className,
                  std::function<void(uikit::WindowImplBase&)> action);

uikit::UiHandle ownerOf(uikit::UiHandle window);
bool isShown(uikit::UiHandle window);

// Whether `window` has a running timer `id` (whose period is `period`).
bool timerRunning(uikit::UiHandle window, uint32_t id, uint32_t period);

// Dispatches the calling thread's queued messages without waiting. A quit
// message stays queued for the loop that follows.
void pumpPendingMessages();

// Makes `window` lose the foreground, so that bringing it forward shows.
// The returned object gives it up again.
class ForegroundElsewhere {
 public:
  explicit ForegroundElsewhere(uikit::UiHandle window);
  ~ForegroundElsewhere();
  ForegroundElsewhere(const ForegroundElsewhere&) = delete;
  ForegroundElsewhere& operator=(const ForegroundElsewhere&) = delete;

  // True once `window` was brought to the front by another process.
  bool broughtForward() const;

 private:
  uikit::UiHandle window_;
  uikit::UiHandle other_ = nullptr;
};

}  // namespace e2e
}  // namespace korvel

#endif  // TESTS_E2E_WIZARD_DRIVER_H_
