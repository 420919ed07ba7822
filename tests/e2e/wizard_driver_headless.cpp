/*
 * Carries out the wizard tests' window actions by asking the headless backend directly, with
 * windows looked up by class name and waiting done through tasks posted to the thread's own queue.
 */
#include "wizard_driver.h"

#include <chrono>
#include <thread>

#include "uikit/headless/headless.h"

namespace korvel {
namespace e2e {

namespace headless = uikit::headless;

bool press(uikit::WindowImplBase& window, const std::string& name) {
  return headless::Click(window.GetPaintManager(), name);
}

uikit::WindowImplBase* findKitWindow(const std::string& className) {
  // A window whose object is of another type counts as not found, since the cast then gives null.
  return dynamic_cast<uikit::WindowImplBase*>(
      headless::GetWindowObject(headless::FindWindowByClass(className)));
}

void whenWindowUp(const std::string& className,
                  std::function<void(uikit::WindowImplBase&)> action) {
  // The task looks again, after a short pause, until the window is there.
  headless::PostThreadTask([className, action] {
    if (uikit::WindowImplBase* window = findKitWindow(className)) {
      action(*window);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Posting anew instead of looping here lets this task end, so the thread can handle the
    // messages that bring the window up.
    whenWindowUp(className, action);
  });
}

uikit::UiHandle ownerOf(uikit::UiHandle window) {
  return headless::GetWindowState(window).owner;
}

bool isShown(uikit::UiHandle window) {
  return headless::GetWindowState(window).visible;
}

// The period goes unused: asking the backend leaves the timer running, so nothing has to be set
// again.
bool timerRunning(uikit::UiHandle window, uint32_t id, uint32_t) {
  return headless::HasTimer(window, id, nullptr);
}

void pumpPendingMessages() {
  headless::PumpPendingMessages();
}

// Headless windows are never in front; the backend counts the requests.
ForegroundElsewhere::ForegroundElsewhere(uikit::UiHandle window)
    : window_(window) {}

// Nothing to give up: the constructor opens no window and `other_` stays null.
ForegroundElsewhere::~ForegroundElsewhere() = default;

bool ForegroundElsewhere::broughtForward() const {
  return headless::GetWindowState(window_).foregroundRequests > 0;
}

}  // namespace e2e
}  // namespace korvel
