// Top-level windows found by class name, and the two requests the program
// makes of a window of another process: copy-data (bytes delivered
// synchronously, with the window's reply) and bring-to-front. WindowEndpoint
// is the receiving side: a top-level window of a class that answers them.
//
// On Windows these are FindWindowA, WM_COPYDATA, SetForegroundWindow and a
// hidden top-level window served by its own thread. The POSIX stand-in gives
// each window a Unix socket "win-<hash of the class>-<pid>-<n>.sock" in the
// runtime folder (posix_support.h); finding a window asks the sockets for
// their class, and copy-data and bring-to-front are requests over the
// socket. Only processes of the same user are served.

#ifndef PLATFORM_WINDOW_LINK_H_
#define PLATFORM_WINDOW_LINK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvel {
namespace platform {

// A window found by findWindowByClass: the window handle on Windows, the
// socket's path on POSIX. Empty when nothing was found.
struct WindowRef {
  uintptr_t handle = 0;
  std::string address;
  explicit operator bool() const { return handle != 0 || !address.empty(); }
};

// A top-level window of class `className` (compared without regard to
// ASCII case; any title), or an empty WindowRef when there is none. With
// several such windows, one of them.
WindowRef findWindowByClass(const std::string& className);

// Sends copy-data to `window`: the message parameter `wParam`, the record's
// user value `tag` and `size` bytes at `data`, exactly (no terminator is
// added). Waits until the window has handled it, for at most `timeoutMs`
// milliseconds (0: without limit); a window whose thread does not answer
// at all is given up at once. True when the window handled it; its reply
// goes to `*reply` when `reply` is not null.
bool sendCopyData(const WindowRef& window,
                  uintptr_t wParam,
                  uintptr_t tag,
                  const void* data,
                  size_t size,
                  unsigned timeoutMs,
                  intptr_t* reply);

// Brings `window` to the foreground. False when the system refuses or the
// window is gone.
bool bringToForeground(const WindowRef& window);

// A hidden top-level window of a given class, served by its own thread:
// copy-data and bring-to-front requests are passed to the handlers on that
// thread. Closed on destruction.
class WindowEndpoint {
 public:
  struct CopyData {
    uintptr_t wParam = 0;
    uintptr_t tag = 0;
    std::string bytes;
  };
  // Returns the reply of the window to a copy-data request.
  using CopyDataHandler = std::function<intptr_t(const CopyData&)>;
  // Called when the window is brought to the front (on Windows: activated).
  using ForegroundHandler = std::function<void()>;

  WindowEndpoint();
  ~WindowEndpoint();
  WindowEndpoint(const WindowEndpoint&) = delete;
  WindowEndpoint& operator=(const WindowEndpoint&) = delete;

  // Creates the window. False when it cannot be created; a window that was
  // open before is closed first. Either handler may be empty.
  bool open(const std::string& className,
            CopyDataHandler onCopyData,
            ForegroundHandler onForeground);

  // Destroys the window and waits for its thread; no handler runs after it.
  void close();

  bool isOpen() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_WINDOW_LINK_H_
