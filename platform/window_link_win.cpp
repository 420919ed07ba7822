/*
 * Runs a window, never shown here, that other programs can find by class name and send data to,
 * and offers the sending side as well. open() starts a thread that creates the window and serves
 * its messages, and waits until that thread reports a handle or a failure. Both handlers therefore
 * run on the window's thread, not the caller's. The window procedure reads them through a raw
 * pointer into State, so close() ends the thread before freeing it.
 */
#include "platform/window_link.h"

#include <windows.h>

#include <future>
#include <thread>

namespace korvel {
namespace platform {

namespace {

// What the window procedure of an endpoint needs; it reaches it through the
// window's user data.
struct EndpointCore {
  std::string className;
  WindowEndpoint::CopyDataHandler onCopyData;
  WindowEndpoint::ForegroundHandler onForeground;
};

LRESULT CALLBACK endpointProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // CreateWindowExA's last argument arrives here and is kept for later messages. DefWindowProcA
  // must still see this message, since its nonzero result lets creation go on. Messages sent
  // earlier find a null core.
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lp);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* core =
      reinterpret_cast<EndpointCore*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COPYDATA: {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      if (core == nullptr || !core->onCopyData || cds == nullptr)
        return 0;
      WindowEndpoint::CopyData data;
      data.wParam = static_cast<uintptr_t>(wp);
      data.tag = static_cast<uintptr_t>(cds->dwData);
      // The sender's block is valid only while this message is handled, so the handler gets a
      // copy; the explicit length keeps embedded zero bytes.
      if (cds->lpData != nullptr && cds->cbData > 0)
        data.bytes.assign(static_cast<const char*>(cds->lpData), cds->cbData);
      try {
        return static_cast<LRESULT>(core->onCopyData(data));
      } catch (...) {
        // No exception may unwind into the system code that called this procedure; the sender gets
        // the same 0 as without a handler.
        return 0;
      }
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && core != nullptr && core->onForeground) {
        try {
          core->onForeground();
        } catch (...) {
        }
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

// Stays on the heap at one address, so the thread's pointer to core remains good when open() moves
// the owning pointer into state_.
struct WindowEndpoint::State {
  EndpointCore core;
  std::thread thread;
  HWND window = nullptr;
};

WindowRef findWindowByClass(const std::string& className) {
  WindowRef ref;
  ref.handle =
      reinterpret_cast<uintptr_t>(FindWindowA(className.c_str(), nullptr));
  return ref;
}

bool sendCopyData(const WindowRef& window,
                  uintptr_t wParam,
                  uintptr_t tag,
                  const void* data,
                  size_t size,
                  unsigned timeoutMs,
                  intptr_t* reply) {
  HWND hwnd = reinterpret_cast<HWND>(window.handle);
  // cbData has 32 bits: a size of 0x100000001 would be passed on as 1, so larger sizes are
  // refused.
  if (hwnd == nullptr || !IsWindow(hwnd) || size > MAXDWORD)
    return false;
  COPYDATASTRUCT cds{};
  cds.dwData = static_cast<ULONG_PTR>(tag);
  cds.cbData = static_cast<DWORD>(size);
  cds.lpData = const_cast<void*>(data);
  DWORD_PTR result = 0;
  // SMTO_ABORTIFHUNG: a window whose thread stopped answering does not hang
  // the caller; with a time limit of 0 the wait has no other bound.
  LRESULT ok = SendMessageTimeoutA(
      hwnd, WM_COPYDATA, static_cast<WPARAM>(wParam),
      reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL | SMTO_ABORTIFHUNG,
      timeoutMs == 0 ? 0x7FFFFFFF : timeoutMs, &result);
  // Zero means failure or timeout. The receiver's answer is in result, so an answer of 0 still
  // returns true; on failure *reply stays untouched.
  if (ok == 0)
    return false;
  if (reply != nullptr)
    *reply = static_cast<intptr_t>(result);
  return true;
}

bool bringToForeground(const WindowRef& window) {
  HWND hwnd = reinterpret_cast<HWND>(window.handle);
  if (hwnd == nullptr || !IsWindow(hwnd))
    return false;
  return SetForegroundWindow(hwnd) != FALSE;
}

WindowEndpoint::WindowEndpoint() = default;

WindowEndpoint::~WindowEndpoint() {
  close();
}

bool WindowEndpoint::open(const std::string& className,
                          CopyDataHandler onCopyData,
                          ForegroundHandler onForeground) {
  close();
  std::unique_ptr<State> state(new State);
  state->core.className = className;
  state->core.onCopyData = std::move(onCopyData);
  state->core.onForeground = std::move(onForeground);

  // The window belongs to the thread that creates it and is served by that
  // thread's message loop.
  std::promise<HWND> created;
  std::future<HWND> window = created.get_future();
  EndpointCore* core = &state->core;
  state->thread = std::thread([core, &created] {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = endpointProc;
    wc.hInstance = instance;
    wc.lpszClassName = core->className.c_str();
    // The class stays registered after close(), so opening again under the same name lands on
    // ERROR_CLASS_ALREADY_EXISTS and goes on with the existing class.
    if (RegisterClassExA(&wc) == 0 &&
        GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      created.set_value(nullptr);
      return;
    }
    HWND hwnd =
        CreateWindowExA(0, core->className.c_str(), "", WS_OVERLAPPEDWINDOW,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, nullptr, nullptr, instance, core);
    created.set_value(hwnd);
    if (hwnd == nullptr)
      return;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  });
  state->window = window.get();
  if (state->window == nullptr) {
    // The thread has already left its function or is about to, but destroying a joinable
    // std::thread would terminate the program.
    state->thread.join();
    return false;
  }
  state_ = std::move(state);
  return true;
}

void WindowEndpoint::close() {
  if (!state_)
    return;
  // DefWindowProcA answers WM_CLOSE by destroying the window; WM_DESTROY then posts the quit
  // message that ends the loop, so the join returns. A handler must not call close(), as its
  // thread would join itself.
  if (state_->window != nullptr)
    PostMessageA(state_->window, WM_CLOSE, 0, 0);
  if (state_->thread.joinable())
    state_->thread.join();
  state_.reset();
}

bool WindowEndpoint::isOpen() const {
  return state_ != nullptr;
}

}  // namespace platform
}  // namespace korvel
