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
  // Written and read under `lock`. The task itself needs no lock, because it is filled in before
  // the message is posted and the caller does not touch it afterwards.
  bool finished = false;
};

}  // namespace

NativeWindow::NativeWindow() = default;

NativeWindow::~NativeWindow() = default;

UiHandle NativeWindow::create(UiHandle owner,
                              const std::string& title,
                              uint32_t style,
                              uint32_t exStyle,
                              int x,
                              int y,
                              int cx,
                              int cy) {
  // The backend attaches the handle with the window's first message, so
  // the window's own initialisation (which may start threads that use it)
  // already sees it. It is not written again here: a thread started there
  // may be reading it now.
  requestedWidth_ = cx;
  requestedHeight_ = cy;
  const UiHandle handle = backend::createNativeWindow(
      this, owner, getWindowClassName(), getClassStyle(), title, style, exStyle,
      x, y, cx, cy);
  if (handle != nullptr && hwnd_ != handle)
    hwnd_ = handle;
  return handle;
}

void NativeWindow::showWindow(bool show, bool takeFocus) {
  if (!hwnd_)
    return;
  backend::showNativeWindow(hwnd_, show ? kSwShowNormal : kSwHide);
  if (show && takeFocus)
    backend::focusNativeWindow(hwnd_);
}

void NativeWindow::showWindowCommand(int command) {
  if (hwnd_)
    backend::showNativeWindow(hwnd_, command);
}

void NativeWindow::centerWindow() {
  if (!hwnd_)
    return;
  UiRect rc = backend::getNativeWindowRect(hwnd_);
  UiHandle owner = backend::getNativeOwner(hwnd_);
  UiRect work = backend::getWorkArea(owner ? owner : hwnd_);
  UiRect center = work;
  // A hidden owner still picks the work area, but the window is then centred in that area instead
  // of over the owner.
  if (owner && backend::isNativeWindowVisible(owner))
    center = backend::getNativeWindowRect(owner);
  int x = center.left + (center.width() - rc.width()) / 2;
  int y = center.top + (center.height() - rc.height()) / 2;
  // Kept inside the work area.
  if (x + rc.width() > work.right)
    x = work.right - rc.width();
  if (y + rc.height() > work.bottom)
    y = work.bottom - rc.height();
  // The left and top edges are checked last, so a window larger than the work area keeps its top
  // left corner in view. With a work area from 0 to 1000 and a width of 1200, x goes from -100 to
  // -200 and ends at 0.
  if (x < work.left)
    x = work.left;
  if (y < work.top)
    y = work.top;
  backend::moveNativeWindow(hwnd_, x, y, rc.width(), rc.height());
}

void NativeWindow::close(uint32_t result) {
  if (!hwnd_)
    return;
  backend::postNativeMessage(hwnd_, kWmClose, static_cast<WParam>(result), 0);
}

uint32_t NativeWindow::showModal() {
  if (!hwnd_)
    return 0;
  UiHandle window = hwnd_;
  UiHandle owner = backend::getNativeOwner(window);
  uint32_t result = 0;
  modal_ = true;
  backend::showNativeWindow(window, kSwShowNormal);
  backend::focusNativeWindow(window);
  if (owner)
    backend::enableNativeWindow(owner, false);
  bool quit = false;
  int quitCode = 0;
  UiMessage msg;
  while (backend::isNativeWindow(window)) {
    if (!backend::getNextMessage(&msg)) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (msg.window == window && msg.message == kWmClose) {
      result = static_cast<uint32_t>(msg.wParam);
      // The owner comes back before the dialog goes, so focus returns to it
      // and not to some other program's window.
      if (owner) {
        backend::enableNativeWindow(owner, true);
        backend::focusNativeWindow(owner);
      }
    }
    backend::dispatchNativeMessage(msg);
  }
  // A window that is gone may have taken its object with it (dialogs delete
  // themselves): the object is touched only while its window lives.
  if (backend::isNativeWindow(window))
    modal_ = false;
  if (owner) {
    backend::enableNativeWindow(owner, true);
    backend::focusNativeWindow(owner);
  }
  if (quit)
    backend::postQuit(quitCode);
  return result;
}

LResult NativeWindow::sendUiMessage(uint32_t msg,
                                    WParam wParam,
                                    LParam lParam) {
  return backend::sendNativeMessage(hwnd_, msg, wParam, lParam);
}

bool NativeWindow::postUiMessage(uint32_t msg, WParam wParam, LParam lParam) {
  return backend::postNativeMessage(hwnd_, msg, wParam, lParam);
}

bool NativeWindow::setTimer(uint32_t id, uint32_t milliseconds) {
  return backend::setNativeTimer(hwnd_, id, milliseconds);
}

bool NativeWindow::killTimer(uint32_t id) {
  return backend::killNativeTimer(hwnd_, id);
}

bool NativeWindow::hasTimer(uint32_t id) const {
  return hwnd_ != nullptr && backend::hasNativeTimer(hwnd_, id);
}

bool NativeWindow::isWindowThread() const {
  return hwnd_ != nullptr && backend::isWindowThread(hwnd_);
}

bool NativeWindow::runOnWindowThread(std::function<void()> task, bool wait) {
  return uikit::runOnWindowThread(hwnd_, std::move(task), wait);
}

bool runOnWindowThread(UiHandle window, std::function<void()> task, bool wait) {
  if (!window || !backend::isNativeWindow(window))
    return false;
  // Posting and then waiting here would block the very thread that has to run the task.
  if (backend::isWindowThread(window)) {
    task();
    return true;
  }
  auto record = std::make_shared<TaskRecord>();
  record->task = std::move(task);
  // The message carries its own reference; the window thread drops it.
  auto* carried = new std::shared_ptr<TaskRecord>(record);
  if (!backend::postNativeMessage(window, kWmRunTask, 0,
                                  reinterpret_cast<LParam>(carried))) {
    delete carried;
    return false;
  }
  // True here means only that the task was queued.
  if (!wait)
    return true;
  std::unique_lock<std::mutex> lock(record->lock);
  // A window destroyed with the task still queued never runs it; the wait
  // then ends with the window.
  while (!record->finished) {
    if (record->done.wait_for(lock, std::chrono::milliseconds(50)) ==
            std::cv_status::timeout &&
        !backend::isNativeWindow(window)) {
      // Read again under the lock, since the task may have finished just as the wait timed out.
      return record->finished;
    }
  }
  return true;
}

LResult NativeWindow::dispatchFromBackend(uint32_t msg,
                                          WParam wParam,
                                          LParam lParam) {
  if (msg == kWmRunTask) {
    // Takes over the reference allocated by runOnWindowThread and frees it on leaving this block.
    std::unique_ptr<std::shared_ptr<TaskRecord>> carried(
        reinterpret_cast<std::shared_ptr<TaskRecord>*>(lParam));
    TaskRecord& record = **carried;
    // The task runs without the lock, because a waiting thread must regain it after each timeout
    // to check the window. An empty task is skipped but still reported as finished, so the caller
    // does not hang.
    if (record.task)
      record.task();
    {
      std::lock_guard<std::mutex> lock(record.lock);
      record.finished = true;
    }
    record.done.notify_all();
    return 0;
  }
  UiHandle window = hwnd_;
  LResult result = handleMessage(msg, wParam, lParam);
  if (msg == kWmNcDestroy) {
    // Cleared first, so code run from onFinalMessage sees no window; the old handle comes from the
    // copy made before handleMessage. No member is touched after that call.
    hwnd_ = nullptr;
    onFinalMessage(window);
  }
  return result;
}

LResult NativeWindow::handleMessage(uint32_t msg,
                                    WParam wParam,
                                    LParam lParam) {
  return backend::defaultHandler(hwnd_, msg, wParam, lParam);
}

void NativeWindow::onFinalMessage(UiHandle) {}

int showMessageBox(UiHandle owner,
                   const std::string& text,
                   const std::string& caption,
                   uint32_t flags) {
  return backend::showMessageBox(owner, text, caption, flags);
}

void postQuitMessage(int exitCode) {
  backend::postQuit(exitCode);
}

int messageLoop() {
  UiMessage msg;
  while (backend::getNextMessage(&msg))
    backend::dispatchNativeMessage(msg);
  return static_cast<int>(msg.wParam);
}

}  // namespace uikit
}  // namespace korvel
