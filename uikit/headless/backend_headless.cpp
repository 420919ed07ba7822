// The headless backend: windows are records, each owned by the thread that
// created it; every thread has a message queue with posted messages, sent
// messages from other threads, tasks, a pending quit and the timers of its
// windows. getNextMessage waits on the queue like the system's message wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window_link.h"
#include "uikit/backend.h"
#include "uikit/headless/headless.h"
#include "uikit/paint_manager.h"
#include "uikit/window.h"

namespace korvel {
namespace uikit {

namespace {

using Clock = std::chrono::steady_clock;

// Size given to a window when createNativeWindow gets kUseDefault for its width or its height.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr UiRect kWorkArea{0, 0, 1920, 1040};

// Shared between the thread waiting in sendNativeMessage and the owning thread that fills it in
// through takeEntry. Both sides hold it by shared_ptr, because the sender may give up and return
// while the entry is still queued. Its fields are read and written under g_lock.
struct SentRecord {
  LResult result = 0;
  bool done = false;
};

// The period is in milliseconds. `due` is an absolute time on the steady clock, so changes of the
// wall clock do not move it.
struct Timer {
  uint32_t period = 0;
  Clock::time_point due;
};

struct Queue;

struct Window {
  // A top-level window is also seen by other processes, as on Windows:
  // found by its class, brought to the front (platform/window_link.h).
  std::unique_ptr<platform::WindowEndpoint> endpoint;
  NativeWindow* object = nullptr;
  std::shared_ptr<Queue> queue;
  std::thread::id thread;
  bool alive = true;
  headless::WindowState state;
  std::map<uint32_t, Timer> timers;
  std::vector<headless::AccessibleEventRecord> accessibleEvents;
  uint64_t serial = 0;
};

// One item of a thread's queue, of three kinds told apart by which field is set: `sent` for a
// message whose sender is waiting, `task` for a function to run, neither for a plain posted
// message.
struct Entry {
  UiMessage msg;
  std::shared_ptr<SentRecord> sent;  // set for a message sent from elsewhere
  std::function<void()> task;        // set for a thread task
};

struct Queue {
  std::deque<Entry> entries;
  // Kept as a flag rather than as an entry, so that getNextMessage reports the quit only once the
  // entries queued before and after postQuit have been drained.
  bool quit = false;
  int quitCode = 0;
};

// One lock for the whole backend: the queues, the timers and the window
// records. Handlers always run with it released.
std::mutex g_lock;
std::condition_variable g_wake;
std::map<std::thread::id, std::shared_ptr<Queue>> g_queues;
// Window records are never freed, so a stale handle never points at a new
// window; a test run creates few windows. The list itself is never
// destroyed either, so the records stay reachable to the end and a leak
// checker sees them as kept, not lost.
std::vector<Window*>& g_windows = *new std::vector<Window*>;
uint64_t g_serial = 0;
int g_systemDpi = kBaseDpi;
// The window in the foreground: the last one that took the focus or that
// another process brought to the front.
UiHandle g_foreground = nullptr;
headless::MessageBoxHook g_messageBoxHook;
// The modifiers (headless::KeyModifier) of the key press being delivered.
std::atomic<uint32_t> g_heldModifiers{0};

// Creates the queue on first use, so a thread can post a task or a quit before it owns a window.
// The caller must hold g_lock.
std::shared_ptr<Queue> queueOf(std::thread::id thread) {
  auto& queue = g_queues[thread];
  if (!queue)
    queue = std::make_shared<Queue>();
  return queue;
}

// Turns a handle into its record, or null for a destroyed, unknown or null handle. The handle is
// only compared with the known records and not dereferenced, so a stale value is harmless here.
// The caller must hold g_lock.
Window* liveWindow(UiHandle handle) {
  for (Window* w : g_windows) {
    if (w == handle)
      return w->alive ? w : nullptr;
  }
  return nullptr;
}

// Packs a size as kWmSize carries it: width in the low 16 bits, height in the next 16. For 640 by
// 480 that is 0x01E00280. The masks keep a large or negative width from spilling into the height.
LParam packSize(int cx, int cy) {
  return static_cast<LParam>((static_cast<uint32_t>(cy & 0xFFFF) << 16) |
                             static_cast<uint32_t>(cx & 0xFFFF));
}

// Runs the window's handler on the calling thread; routing to the owning thread is the work of
// sendNativeMessage. The object pointer is copied under the lock and called after its release,
// since handlers call back into the backend and g_lock is not recursive. A message for a dead
// window is dropped and gives 0.
LResult deliver(UiHandle handle, uint32_t message, WParam w, LParam l) {
  NativeWindow* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    Window* window = liveWindow(handle);
    if (!window)
      return 0;
    object = window->object;
  }
  return object->dispatchFromBackend(message, w, l);
}

// Takes the oldest entry of the queue. A sent message or a task is handled
// here (with the lock released) and true is returned with `msg` untouched;
// a posted message is moved to `msg`. False when the queue is empty. The
// caller holds `lock`, which is held again on return.
bool takeEntry(std::unique_lock<std::mutex>& lock,
               const std::shared_ptr<Queue>& queue,
               UiMessage* msg,
               bool* posted) {
  *posted = false;
  if (queue->entries.empty())
    return false;
  // The entry leaves the queue before its handler runs. A handler that starts its own message loop
  // then continues with the next entry instead of meeting this one again.
  Entry entry = std::move(queue->entries.front());
  queue->entries.pop_front();
  if (!entry.sent && !entry.task) {
    *msg = entry.msg;
    *posted = true;
    return true;
  }
  lock.unlock();
  if (entry.task) {
    entry.task();
  } else {
    LResult r = deliver(entry.msg.window, entry.msg.message, entry.msg.wParam,
                        entry.msg.lParam);
    // The result is published under the lock, so the sender cannot miss the wake-up between
    // checking `done` and starting to wait. The inner scope frees the lock again before
    // lock.lock() takes it.
    std::lock_guard<std::mutex> relock(g_lock);
    entry.sent->result = r;
    entry.sent->done = true;
    g_wake.notify_all();
  }
  lock.lock();
  return true;
}

}  // namespace

namespace backend {

UiHandle createNativeWindow(NativeWindow* wnd,
                            UiHandle owner,
                            const std::string& className,
                            uint32_t,
                            const std::string& title,
                            uint32_t style,
                            uint32_t exStyle,
                            int x,
                            int y,
                            int cx,
                            int cy) {
  auto* window = new Window;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    window->object = wnd;
    window->thread = std::this_thread::get_id();
    window->queue = queueOf(window->thread);
    window->serial = ++g_serial;
    headless::WindowState& s = window->state;
    s.exists = true;
    s.className = className;
    s.title = title;
    s.owner = liveWindow(owner) ? owner : nullptr;
    s.style = style;
    s.exStyle = exStyle;
    s.visible = (style & kWsVisible) != 0;
    s.dpi = g_systemDpi;
    if (x == kUseDefault || y == kUseDefault) {
      x = 0;
      y = 0;
    }
    if (cx == kUseDefault || cy == kUseDefault) {
      cx = kDefaultWidth;
      cy = kDefaultHeight;
    }
    s.rect = UiRect{x, y, x + cx, y + cy};
    g_windows.push_back(window);
  }
  if (owner == nullptr) {
    auto endpoint = std::make_unique<platform::WindowEndpoint>();
    const bool published = endpoint->open(className, nullptr, [window] {
      std::lock_guard<std::mutex> lock(g_lock);
      ++window->state.foregroundRequests;
      g_foreground = window;
    });
    if (published) {
      std::lock_guard<std::mutex> lock(g_lock);
      window->endpoint = std::move(endpoint);
    }
  }
  wnd->attachHandle(window);
  if (wnd->dispatchFromBackend(kWmCreate, 0, 0) == -1) {
    destroyNativeWindow(window);
    return nullptr;
  }
  UiRect rc = getNativeWindowRect(window);
  deliver(window, kWmSize, 0, packSize(rc.width(), rc.height()));
  return window;
}

// Works only on the thread that created the window; for other threads, and for a dead handle, it
// returns false and changes nothing. The object gets kWmDestroy while the handle is still live and
// kWmNcDestroy after it is dead.
bool destroyNativeWindow(UiHandle handle) {
  // Handles are collected first and destroyed after the lock is released, because the recursive
  // call takes the lock and runs handlers.
  std::vector<UiHandle> owned;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    Window* window = liveWindow(handle);
    if (!window || window->thread != std::this_thread::get_id())
      return false;
    for (Window* w : g_windows) {
      if (w->alive && w->state.owner == handle)
        owned.push_back(w);
    }
  }
  // Owned windows go first, as the system does it.
  for (UiHandle w : owned)
    destroyNativeWindow(w);
  deliver(handle, kWmDestroy, 0, 0);
  NativeWindow* object = nullptr;
  std::unique_ptr<platform::WindowEndpoint> endpoint;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // Looked up a second time because a handler of kWmDestroy may itself have finished destroying
    // this window. In that case the nested call has done the rest.
    Window* window = liveWindow(handle);
    if (!window)
      return false;
    endpoint = std::move(window->endpoint);
    // Saved before the record is cleared: deliver would refuse the dead handle, so the last
    // message has to go to the object directly.
    object = window->object;
    window->alive = false;
    window->state.exists = false;
    window->state.visible = false;
    window->timers.clear();
    window->object = nullptr;
  }
  // Closed outside the lock: its handler thread may be waiting for it.
  if (endpoint)
    endpoint->close();
  // The last message; the object may delete itself while handling it.
  object->dispatchFromBackend(kWmNcDestroy, 0, 0);
  return true;
}

bool isNativeWindow(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  return liveWindow(handle) != nullptr;
}

// Fallback for messages with a standard effect: kWmClose destroys the window and the system
// commands change its show state. Anything else gives 0.
LResult defaultHandler(UiHandle handle,
                       uint32_t message,
                       WParam wParam,
                       LParam) {
  switch (message) {
    case kWmClose:
      destroyNativeWindow(handle);
      return 0;
    case kWmSysCommand:
      // The low four bits of a system command are reserved for the system, so they are masked off
      // before the comparison.
      switch (wParam & 0xFFF0) {
        case kScClose:
          // Sent as a message rather than destroying directly, so the window's own kWmClose
          // handling gets the chance to decide.
          return sendNativeMessage(handle, kWmClose, 0, 0);
        case kScMinimize:
          showNativeWindow(handle, kSwMinimize);
          return 0;
        case kScMaximize:
          showNativeWindow(handle, kSwMaximize);
          return 0;
        case kScRestore:
          showNativeWindow(handle, kSwRestore);
          return 0;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

bool showNativeWindow(UiHandle handle, int command) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  if (!window)
    return false;
  // Every command but kSwHide counts as visible, so a minimized window still reports itself as
  // visible.
  window->state.visible = command != kSwHide;
  window->state.showCommand = command;
  return true;
}

bool isNativeWindowVisible(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  return window && window->state.visible;
}

bool enableNativeWindow(UiHandle handle, bool enable) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  if (!window)
    return false;
  window->state.enabled = enable;
  return true;
}

bool isNativeWindowEnabled(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  return window && window->state.enabled;
}

void focusNativeWindow(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (liveWindow(handle))
    g_foreground = handle;
}

UiHandle getNativeOwner(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  return window ? window->state.owner : nullptr;
}

UiRect getNativeWindowRect(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  return window ? window->state.rect : UiRect{};
}

bool moveNativeWindow(UiHandle handle, int x, int y, int cx, int cy) {
  bool resized = false;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    Window* window = liveWindow(handle);
    if (!window)
      return false;
    UiRect& r = window->state.rect;
    // Compared before the rectangle is overwritten. A pure move therefore sends no kWmSize; only a
    // change of width or height does.
    resized = r.width() != cx || r.height() != cy;
    r = UiRect{x, y, x + cx, y + cy};
  }
  if (resized)
    deliver(handle, kWmSize, 0, packSize(cx, cy));
  return true;
}

UiRect getWorkArea(UiHandle) {
  return kWorkArea;
}

int getNativeWindowDpi(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  return window ? window->state.dpi : g_systemDpi;
}

// On the owning thread the handler is called at once, ahead of whatever is queued. From another
// thread the message joins the owner's queue, and the caller blocks until the owner takes it in
// getNextMessage or pumpPendingMessages.
LResult sendNativeMessage(UiHandle handle,
                          uint32_t message,
                          WParam wParam,
                          LParam lParam) {
  std::shared_ptr<SentRecord> sent;
  {
    std::unique_lock<std::mutex> lock(g_lock);
    Window* window = liveWindow(handle);
    if (!window)
      return 0;
    if (window->thread != std::this_thread::get_id()) {
      sent = std::make_shared<SentRecord>();
      Entry entry;
      entry.msg = UiMessage{handle, message, wParam, lParam};
      entry.sent = sent;
      window->queue->entries.push_back(std::move(entry));
      g_wake.notify_all();
      // Wait for the owning thread; give up when the window goes.
      while (!sent->done) {
        // The wait has a limit because destroying a window does not signal g_wake. Waking at least
        // every 50 ms lets the sender notice that the window is gone and return 0.
        g_wake.wait_for(lock, std::chrono::milliseconds(50));
        if (!sent->done && !liveWindow(handle))
          return 0;
      }
      return sent->result;
    }
  }
  return deliver(handle, message, wParam, lParam);
}

bool postNativeMessage(UiHandle handle,
                       uint32_t message,
                       WParam wParam,
                       LParam lParam) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  if (!window)
    return false;
  Entry entry;
  entry.msg = UiMessage{handle, message, wParam, lParam};
  window->queue->entries.push_back(std::move(entry));
  g_wake.notify_all();
  return true;
}

void postQuit(int exitCode) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto queue = queueOf(std::this_thread::get_id());
  queue->quit = true;
  queue->quitCode = exitCode;
  g_wake.notify_all();
}

// Returns true with a posted or timer message and false with kWmQuit. Queue entries come first,
// then a pending quit, then timers, so a timer fires only when the queue is empty. Sent messages
// and tasks are run inside the call and do not end it.
bool getNextMessage(UiMessage* msg) {
  std::unique_lock<std::mutex> lock(g_lock);
  auto queue = queueOf(std::this_thread::get_id());
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    bool posted = false;
    if (takeEntry(lock, queue, msg, &posted)) {
      if (posted)
        return true;
      // takeEntry released the lock while it ran the handler, so the queue, the quit flag and the
      // timers are all examined afresh.
      continue;
    }
    if (queue->quit) {
      // The quit is consumed here, so one postQuit ends exactly one loop. pumpPendingMessages, in
      // contrast, leaves it pending.
      queue->quit = false;
      *msg =
          UiMessage{nullptr, kWmQuit, static_cast<WParam>(queue->quitCode), 0};
      return false;
    }
    // The earliest timer of this thread's windows.
    Window* dueWindow = nullptr;
    uint32_t dueId = 0;
    Clock::time_point due = Clock::time_point::max();
    for (Window* w : g_windows) {
      if (!w->alive || w->thread != self)
        continue;
      for (auto& [id, timer] : w->timers) {
        // The timer longest overdue wins. Once fired it moves into the future, so a short period
        // cannot keep other overdue timers from their turn.
        if (timer.due < due) {
          due = timer.due;
          dueWindow = w;
          dueId = id;
        }
      }
    }
    Clock::time_point now = Clock::now();
    if (dueWindow && due <= now) {
      Timer& timer = dueWindow->timers[dueId];
      // Counted from now and not from the missed time, so late ticks collapse into one: with a
      // period of 100 ms and a due time of 100, a check at 350 yields one message and the next is
      // due at 450.
      timer.due = now + std::chrono::milliseconds(timer.period);
      *msg = UiMessage{dueWindow, kWmTimer, dueId, 0};
      return true;
    }
    if (dueWindow)
      g_wake.wait_until(lock, due);
    else
      g_wake.wait(lock);
  }
}

void dispatchNativeMessage(const UiMessage& msg) {
  if (msg.window)
    deliver(msg.window, msg.message, msg.wParam, msg.lParam);
}

bool isWindowThread(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  return window && window->thread == std::this_thread::get_id();
}

bool setNativeTimer(UiHandle handle, uint32_t id, uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  if (!window)
    return false;
  // With a period of 0 the timer would be due again on every check, and a loop waiting for
  // messages would spin.
  if (milliseconds == 0)
    milliseconds = 1;
  // Setting an id that already runs on this window replaces the timer and restarts its period. Ids
  // are kept per window, so two windows may use the same one.
  window->timers[id] = Timer{
      milliseconds, Clock::now() + std::chrono::milliseconds(milliseconds)};
  // The owner may be asleep until a later deadline, or with none, and has to recompute it.
  g_wake.notify_all();
  return true;
}

bool killNativeTimer(UiHandle handle, uint32_t id) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  if (!window)
    return false;
  return window->timers.erase(id) > 0;
}

bool hasNativeTimer(UiHandle window, uint32_t id) {
  return headless::hasTimer(window, id);
}

bool dispatchPendingMessages() {
  return headless::pumpPendingMessages();
}

UiHandle findNativeWindow(const std::string& className) {
  return headless::findWindowByClass(className);
}

NativeWindow* windowObjectOf(UiHandle window) {
  return headless::getWindowObject(window);
}

bool isForegroundNativeWindow(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  // The live check is needed because g_foreground is not cleared when its window is destroyed.
  return handle != nullptr && liveWindow(handle) && g_foreground == handle;
}

// Windows here have no pixels, so the painting and layout notices of the backend interface have
// nothing to do.
void attachManager(UiHandle, PaintManager*) {}

void invalidateNativeWindow(UiHandle) {}

void invalidateNativeRect(UiHandle, const UiRect&) {}

void afterLayout(PaintManager&) {}

void beforeReap(PaintManager&) {}

bool isKeyDown(uint32_t key) {
  return key == kKeyShift &&
         (g_heldModifiers.load() & headless::kModifierShift) != 0;
}

void focusChanged(PaintManager&) {}

void accessibleEvent(UiHandle handle, AccessibleEvent event, int childId) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (Window* window = liveWindow(handle))
    window->accessibleEvents.push_back({event, childId});
}

int showMessageBox(UiHandle owner,
                   const std::string& text,
                   const std::string& caption,
                   uint32_t flags) {
  headless::MessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // The hook is copied and then called without the lock, so it may use the backend or replace
    // itself while it runs.
    hook = g_messageBoxHook;
  }
  if (hook)
    return hook(owner, text, caption, flags);
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace backend

std::string requiredLibrary() {
  return "libarchive.so.13";
}

namespace headless {

// Returns a copy taken under the lock. For a dead handle it is a default state, recognised by
// `exists` being false; `enabled` is true there and says nothing.
WindowState getWindowState(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  return window ? window->state : WindowState{};
}

UiHandle findWindowByClass(const std::string& className) {
  std::lock_guard<std::mutex> lock(g_lock);
  // createNativeWindow appends to the list, so walking it backwards meets the newest window first.
  for (auto it = g_windows.rbegin(); it != g_windows.rend(); ++it) {
    if ((*it)->alive && (*it)->state.className == className)
      return *it;
  }
  return nullptr;
}

NativeWindow* getWindowObject(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  return window ? window->object : nullptr;
}

bool click(PaintManager& manager, const std::string& name) {
  Control* control = manager.findControl(name);
  if (!control || !control->isClickable())
    return false;
  return control->activate();
}

bool pressKey(UiHandle window, uint32_t key, uint32_t modifiers) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    Window* w = liveWindow(window);
    if (!w || !w->state.enabled)
      return false;
  }
  const bool alt = (modifiers & kModifierAlt) != 0;
  const LParam flags = alt ? kKeyAltBit : 0;
  g_heldModifiers = modifiers;
  backend::sendNativeMessage(window, alt ? kWmSysKeyDown : kWmKeyDown, key,
                             flags);
  backend::sendNativeMessage(window, alt ? kWmSysKeyUp : kWmKeyUp, key, flags);
  g_heldModifiers = 0;
  return true;
}

std::vector<AccessibleEventRecord> accessibleEvents(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  return window ? window->accessibleEvents
                : std::vector<AccessibleEventRecord>();
}

void clearAccessibleEvents(UiHandle handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (Window* window = liveWindow(handle))
    window->accessibleEvents.clear();
}

bool hasTimer(UiHandle handle, uint32_t id, uint32_t* milliseconds) {
  std::lock_guard<std::mutex> lock(g_lock);
  Window* window = liveWindow(handle);
  if (!window)
    return false;
  auto it = window->timers.find(id);
  if (it == window->timers.end())
    return false;
  if (milliseconds)
    *milliseconds = it->second.period;
  return true;
}

// The task takes its place among the messages in order of arrival and runs once, with g_lock
// released, so it may post further tasks.
void postThreadTask(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(g_lock);
  Entry entry;
  entry.task = std::move(task);
  queueOf(std::this_thread::get_id())->entries.push_back(std::move(entry));
  g_wake.notify_all();
}

// Loops until the queue is empty, so entries that handlers add meanwhile are handled too. The
// lock's scope ends before the dispatch because deliver takes the same lock.
bool pumpPendingMessages() {
  for (;;) {
    UiMessage msg;
    bool posted = false;
    {
      std::unique_lock<std::mutex> lock(g_lock);
      auto queue = queueOf(std::this_thread::get_id());
      if (!takeEntry(lock, queue, &msg, &posted))
        return !queue->quit;
    }
    if (posted)
      backend::dispatchNativeMessage(msg);
  }
}

void setMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_messageBoxHook = std::move(hook);
}

UiRect workArea() {
  return kWorkArea;
}

void setSystemDpi(int dpi) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_systemDpi = dpi;
}

bool changeWindowDpi(UiHandle handle, int dpi) {
  UiRect suggested;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    Window* window = liveWindow(handle);
    if (!window)
      return false;
    const UiRect& r = window->state.rect;
    const int old = window->state.dpi;
    const auto rescale = [&](int length) {
      return static_cast<int>((int64_t{length} * dpi + old / 2) / old);
    };
    suggested = UiRect{r.left, r.top, r.left + rescale(r.width()),
                       r.top + rescale(r.height())};
    window->state.dpi = dpi;
  }
  backend::sendNativeMessage(handle, kWmDpiChanged,
                             static_cast<WParam>(dpi & 0xFFFF) |
                                 (static_cast<WParam>(dpi & 0xFFFF) << 16),
                             reinterpret_cast<LParam>(&suggested));
  return true;
}

}  // namespace headless
}  // namespace uikit
}  // namespace korvel
