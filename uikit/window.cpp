#include "uikit/window.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "uikit/backend.h"

namespace korvel {
namespace uikit {

namespace {

// A task carried to the window's thread. The record is shared so that a
// caller that waits and the window thread can both release it safely.
struct TaskRecord {
  std::function<void()> task;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
};

}  // namespace

NativeWindow::NativeWindow() = default;

NativeWindow::~NativeWindow() = default;

UiHandle NativeWindow::Create(UiHandle owner,
                            const std::string& title,
                            uint32_t style,
                            uint32_t exStyle,
                            int x,
                            int y,
                            int cx,
                            int cy) {
  m_hWnd = backend::CreateNativeWindow(this, owner, GetWindowClassName(),
                                       GetClassStyle(), title, style, exStyle,
                                       x, y, cx, cy);
  return m_hWnd;
}

void NativeWindow::ShowWindow(bool show, bool takeFocus) {
  if (!m_hWnd)
    return;
  backend::ShowNativeWindow(m_hWnd, show ? kSwShowNormal : kSwHide);
  if (show && takeFocus)
    backend::FocusNativeWindow(m_hWnd);
}

void NativeWindow::ShowWindowCommand(int command) {
  if (m_hWnd)
    backend::ShowNativeWindow(m_hWnd, command);
}

void NativeWindow::CenterWindow() {
  if (!m_hWnd)
    return;
  UiRect rc = backend::GetNativeWindowRect(m_hWnd);
  UiHandle owner = backend::GetNativeOwner(m_hWnd);
  UiRect work = backend::GetWorkArea(owner ? owner : m_hWnd);
  UiRect center = work;
  if (owner && backend::IsNativeWindowVisible(owner))
    center = backend::GetNativeWindowRect(owner);
  int x = center.left + (center.width() - rc.width()) / 2;
  int y = center.top + (center.height() - rc.height()) / 2;
  // Kept inside the work area.
  if (x + rc.width() > work.right)
    x = work.right - rc.width();
  if (y + rc.height() > work.bottom)
    y = work.bottom - rc.height();
  if (x < work.left)
    x = work.left;
  if (y < work.top)
    y = work.top;
  backend::MoveNativeWindow(m_hWnd, x, y, rc.width(), rc.height());
}

void NativeWindow::Close(uint32_t result) {
  if (!m_hWnd)
    return;
  backend::PostNativeMessage(m_hWnd, kWmClose, static_cast<WParam>(result), 0);
}

uint32_t NativeWindow::ShowModal() {
  if (!m_hWnd)
    return 0;
  UiHandle window = m_hWnd;
  UiHandle owner = backend::GetNativeOwner(window);
  uint32_t result = 0;
  backend::ShowNativeWindow(window, kSwShowNormal);
  backend::FocusNativeWindow(window);
  if (owner)
    backend::EnableNativeWindow(owner, false);
  bool quit = false;
  int quitCode = 0;
  UiMessage msg;
  while (backend::IsNativeWindow(window)) {
    if (!backend::GetNextMessage(&msg)) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (msg.window == window && msg.message == kWmClose) {
      result = static_cast<uint32_t>(msg.wParam);
      // The owner comes back before the dialog goes, so focus returns to it
      // and not to some other program's window.
      if (owner) {
        backend::EnableNativeWindow(owner, true);
        backend::FocusNativeWindow(owner);
      }
    }
    backend::DispatchNativeMessage(msg);
  }
  if (owner) {
    backend::EnableNativeWindow(owner, true);
    backend::FocusNativeWindow(owner);
  }
  if (quit)
    backend::PostQuit(quitCode);
  return result;
}

LResult NativeWindow::SendUiMessage(uint32_t msg, WParam wParam, LParam lParam) {
  return backend::SendNativeMessage(m_hWnd, msg, wParam, lParam);
}

bool NativeWindow::PostUiMessage(uint32_t msg, WParam wParam, LParam lParam) {
  return backend::PostNativeMessage(m_hWnd, msg, wParam, lParam);
}

bool NativeWindow::SetTimer(uint32_t id, uint32_t milliseconds) {
  return backend::SetNativeTimer(m_hWnd, id, milliseconds);
}

bool NativeWindow::KillTimer(uint32_t id) {
  return backend::KillNativeTimer(m_hWnd, id);
}

bool NativeWindow::IsWindowThread() const {
  return m_hWnd != nullptr && backend::IsWindowThread(m_hWnd);
}

bool NativeWindow::RunOnWindowThread(std::function<void()> task, bool wait) {
  return uikit::RunOnWindowThread(m_hWnd, std::move(task), wait);
}

bool RunOnWindowThread(UiHandle window, std::function<void()> task, bool wait) {
  if (!window || !backend::IsNativeWindow(window))
    return false;
  if (backend::IsWindowThread(window)) {
    task();
    return true;
  }
  auto record = std::make_shared<TaskRecord>();
  record->task = std::move(task);
  // The message carries its own reference; the window thread drops it.
  auto* carried = new std::shared_ptr<TaskRecord>(record);
  if (!backend::PostNativeMessage(window, kWmRunTask, 0,
                                  reinterpret_cast<LParam>(carried))) {
    delete carried;
    return false;
  }
  if (!wait)
    return true;
  std::unique_lock<std::mutex> lock(record->lock);
  // A window destroyed with the task still queued never runs it; the wait
  // then ends with the window.
  while (!record->finished) {
    if (record->done.wait_for(lock, std::chrono::milliseconds(50)) ==
            std::cv_status::timeout &&
        !backend::IsNativeWindow(window)) {
      return record->finished;
    }
  }
  return true;
}

LResult NativeWindow::DispatchFromBackend(uint32_t msg,
                                        WParam wParam,
                                        LParam lParam) {
  if (msg == kWmRunTask) {
    std::unique_ptr<std::shared_ptr<TaskRecord>> carried(
        reinterpret_cast<std::shared_ptr<TaskRecord>*>(lParam));
    TaskRecord& record = **carried;
    if (record.task)
      record.task();
    {
      std::lock_guard<std::mutex> lock(record.lock);
      record.finished = true;
    }
    record.done.notify_all();
    return 0;
  }
  UiHandle window = m_hWnd;
  LResult result = HandleMessage(msg, wParam, lParam);
  if (msg == kWmNcDestroy) {
    m_hWnd = nullptr;
    OnFinalMessage(window);
  }
  return result;
}

LResult NativeWindow::HandleMessage(uint32_t msg, WParam wParam, LParam lParam) {
  return backend::DefaultHandler(m_hWnd, msg, wParam, lParam);
}

void NativeWindow::OnFinalMessage(UiHandle) {}

int ShowMessageBox(UiHandle owner,
                   const std::string& text,
                   const std::string& caption,
                   uint32_t flags) {
  return backend::ShowMessageBox(owner, text, caption, flags);
}

void PostQuitMessage(int exitCode) {
  backend::PostQuit(exitCode);
}

int MessageLoop() {
  UiMessage msg;
  while (backend::GetNextMessage(&msg))
    backend::DispatchNativeMessage(msg);
  return static_cast<int>(msg.wParam);
}

}  // namespace uikit
}  // namespace korvel
