// A window of the kit: creation, show and hide, centring, closing with a
// result, the modal loop, timers, and tasks carried over from other threads.
// The backend (backend.h) holds the real window; a NativeWindow gets its
// messages through handleMessage.

#ifndef UIKIT_WINDOW_H_
#define UIKIT_WINDOW_H_

#include <functional>
#include <string>

#include "uikit/ui_types.h"

namespace korvel {
namespace uikit {

class NativeWindow {
 public:
  NativeWindow();
  virtual ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  UiHandle getHwnd() const { return hwnd_; }

  // Creates the window (owner may be null). Position and size may be
  // kUseDefault. The position is in screen pixels; the size is in layout
  // units, which a skinned window scales by its DPI (pixels at kBaseDpi).
  // Returns the handle, or null when the window could not be created.
  UiHandle create(UiHandle owner,
                  const std::string& title,
                  uint32_t style,
                  uint32_t exStyle,
                  int x = kUseDefault,
                  int y = kUseDefault,
                  int cx = kUseDefault,
                  int cy = kUseDefault);

  // Shows (normally) or hides the window.
  void showWindow(bool show = true, bool takeFocus = true);
  // Any system show command (kSwShow, kSwMinimize...).
  void showWindowCommand(int command);
  // Centres the window over its owner (or the screen when it has none),
  // kept inside the work area of the monitor nearest to it.
  void centerWindow();
  // Posts a close request carrying `result`.
  void close(uint32_t result = 1);
  // Shows the window, disables its owner and pumps messages until the
  // window is gone. Returns the value of the close request that ended it,
  // 0 when none carried one. A quit message met on the way is posted again.
  uint32_t showModal();
  // True while the window runs in showModal: a dialog.
  bool isModal() const { return modal_; }

  LResult sendUiMessage(uint32_t msg, WParam wParam = 0, LParam lParam = 0);
  bool postUiMessage(uint32_t msg, WParam wParam = 0, LParam lParam = 0);

  bool setTimer(uint32_t id, uint32_t milliseconds);
  bool killTimer(uint32_t id);
  // True while the timer `id` is set (between setTimer and killTimer).
  bool hasTimer(uint32_t id) const;

  // True on the thread that owns the window.
  bool isWindowThread() const;
  // Runs `task` on the window's thread: at once when called there,
  // otherwise through the window's message queue. With `wait` the caller
  // blocks until the task has run. False when the window is gone (the task
  // then never runs).
  bool runOnWindowThread(std::function<void()> task, bool wait);

  // Message entry point, called by the backend.
  LResult dispatchFromBackend(uint32_t msg, WParam wParam, LParam lParam);
  void attachHandle(UiHandle handle) { hwnd_ = handle; }

  // The class name the window is registered with (ANSI).
  virtual std::string getWindowClassName() const = 0;
  // Extra class styles (Win32 CS_* values).
  virtual uint32_t getClassStyle() const { return 0; }

 protected:
  // Handles one message; the default gives it to the system.
  virtual LResult handleMessage(uint32_t msg, WParam wParam, LParam lParam);
  // Called once the window is destroyed, after its last message.
  virtual void onFinalMessage(UiHandle hWnd);

  UiHandle hwnd_ = nullptr;
  // The size asked of create(), in layout units (kUseDefault: none).
  int requestedWidth_ = kUseDefault;
  int requestedHeight_ = kUseDefault;

 private:
  bool modal_ = false;
};

// runOnWindowThread for any window of the kit, by handle.
bool runOnWindowThread(UiHandle window, std::function<void()> task, bool wait);

// Flags and answers of MessageBox.
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr int kIdYes = 6;

// A system message box over `owner` (may be null); returns the id of the
// button pressed (kIdYes, 1 for OK...).
int showMessageBox(UiHandle owner,
                   const std::string& text,
                   const std::string& caption,
                   uint32_t flags);

// The file name of the system library that the backend draws with, which
// the program checks at start-up (GDI+ on Windows; the headless backend
// reads the skin through libarchive).
std::string requiredLibrary();

// Posts the quit message with `exitCode` to the calling thread's queue.
void postQuitMessage(int exitCode);

// Pumps the calling thread's messages until the quit message; returns its
// exit code.
int messageLoop();

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_WINDOW_H_
