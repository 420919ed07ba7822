// The Win32 backend: real top-level windows with the system caption
// stripped (the skin draws its own title bar, and its caption band drags
// the window), the control tree painted with GDI+ and ClearType text, mouse
// input with hover and pressed states, a hand cursor over links and
// buttons, native edit boxes over edit controls, the keyboard (the kit's
// keys also when a native box has the system's focus, so Tab leaves it),
// the system's accessibility interface (accessible_win.h), and the taskbar
// icon from the executable's icon resource. The executable is DPI aware per
// monitor (its manifest): windows are drawn in real pixels at their DPI
// (dpi_win.cpp), and a change of DPI reaches the paint manager.

#include <windows.h>
#include <windowsx.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "uikit/backend.h"
#include "uikit/paint_manager.h"
#include "uikit/win32/accessible_win.h"
#include "uikit/win32/render_win.h"
#include "uikit/window.h"

namespace korvel {
namespace uikit {

namespace {

// The executable's icon group.
constexpr int kAppIconId = 129;

// Guards the class set and the per-window maps below. The mutex is not recursive and windowProc
// takes it through managerOf, so it must not be held across a call that can send a window message,
// such as CreateWindowExA or DestroyWindow.
std::mutex g_lock;
std::set<std::string> g_registeredClasses;
// Managers are not owned. An entry lives from attachManager until it is detached or the window
// gets WM_NCDESTROY, so a manager must outlive its entry.
std::map<HWND, PaintManager*> g_managers;
// Keyed by the parent window, not by the edit box. The brushes are owned here and deleted at
// WM_NCDESTROY.
std::map<HWND, HBRUSH> g_editBrushes;
// The running timers of each window: the system cannot be asked for them.
std::map<HWND, std::set<uint32_t>> g_timers;

// Falls back to the module of the executable when the paint manager has no instance set.
HINSTANCE instance() {
  void* instance = PaintManager::getInstance();
  return instance ? static_cast<HINSTANCE>(instance)
                  : GetModuleHandleA(nullptr);
}

PaintManager* managerOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_managers.find(hwnd);
  return it == g_managers.end() ? nullptr : it->second;
}

// The pointer is stored at WM_NCCREATE and zeroed after WM_NCDESTROY, so outside that span the
// result is null.
NativeWindow* windowOf(HWND hwnd) {
  return reinterpret_cast<NativeWindow*>(
      GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

// True when the window or one of its native boxes has the keyboard.
bool hasKeyboard(HWND hwnd) {
  HWND focus = GetFocus();
  return focus && (focus == hwnd || IsChild(hwnd, focus));
}

// The native box that has the system's focus for a focused edit control,
// else the window.
HWND keyboardTarget(HWND hwnd, PaintManager& manager) {
  auto* edit = dynamic_cast<Edit*>(manager.getFocus());
  if (edit && edit->nativeHandle &&
      IsWindowVisible(static_cast<HWND>(edit->nativeHandle)))
    return static_cast<HWND>(edit->nativeHandle);
  return hwnd;
}

// A key meant for a native box of a kit window goes to the kit first, as
// a dialog's keys do: the window's keyboard filter, then the kit's keys
// (Tab leaves the box). True when the kit used it; the box never sees it.
// The window's own keys reach the kit through its message handler.
bool translateKitKey(const MSG& m) {
  if ((m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN) || !m.hwnd)
    return false;
  HWND root = GetAncestor(m.hwnd, GA_ROOT);
  if (!root || root == m.hwnd)
    return false;
  PaintManager* manager = managerOf(root);
  if (!manager)
    return false;
  LResult result = 0;
  if (manager->preMessageHandler(m.message, m.wParam, m.lParam, result))
    return true;
  return m.message == WM_KEYDOWN && manager->onKeyDown(m.wParam, m.lParam);
}

// Walks the tree depth first and appends the edits in tree order. A null control adds nothing, so
// a manager without a root needs no check by the caller. The pointers are borrowed from the tree
// and hold only while it is unchanged.
void collectEdits(Control* control, std::vector<Edit*>* edits) {
  if (!control)
    return;
  if (auto* edit = dynamic_cast<Edit*>(control))
    edits->push_back(edit);
  if (auto* container = dynamic_cast<Container*>(control)) {
    for (int i = 0; i < container->getCount(); ++i)
      collectEdits(container->getItemAt(i), edits);
  }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* wnd = static_cast<NativeWindow*>(create->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(wnd));
    wnd->attachHandle(hwnd);
  }
  NativeWindow* wnd = windowOf(hwnd);
  if (!wnd)
    return DefWindowProcA(hwnd, msg, wParam, lParam);

  PaintManager* manager = managerOf(hwnd);
  switch (msg) {
    case WM_CREATE: {
      // The skin draws the title bar: the system caption and frame go.
      LONG_PTR style = GetWindowLongPtrA(hwnd, GWL_STYLE);
      SetWindowLongPtrA(hwnd, GWL_STYLE, style & ~(WS_CAPTION | WS_THICKFRAME));
      SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                       SWP_FRAMECHANGED);
      break;
    }
    case WM_NCCALCSIZE:
      return 0;  // the client area is the whole window
    case WM_NCACTIVATE:
      return TRUE;
    case WM_NCPAINT:
      return 0;
    case WM_NCHITTEST: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(hwnd, &pt);
      if (manager && manager->isCaptionPoint(pt.x, pt.y))
        return HTCAPTION;
      return HTCLIENT;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (manager) {
        RECT client;
        GetClientRect(hwnd, &client);
        win32::paintTree(*manager, dc, client, ps.rcPaint);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT && manager && manager->getRoot()) {
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(hwnd, &pt);
        Control* hit = manager->getRoot()->findClickableAt(pt.x, pt.y);
        if (hit && hit->isReallyEnabled() && hit->handCursor &&
            !dynamic_cast<Edit*>(hit)) {
          SetCursor(LoadCursor(nullptr, IDC_HAND));
          return TRUE;
        }
      }
      break;
    case WM_MOUSEMOVE: {
      TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd, 0};
      TrackMouseEvent(&track);
      break;
    }
    case WM_LBUTTONDOWN:
      SetCapture(hwnd);
      break;
    case WM_LBUTTONUP:
      ReleaseCapture();
      break;
    case WM_SETFOCUS:
      // The window has the keyboard again: a focused edit control's box
      // takes it, and screen readers hear which control has it.
      if (manager) {
        HWND target = keyboardTarget(hwnd, *manager);
        if (target != hwnd) {
          SetFocus(target);
        } else if (Control* focus = manager->getFocus()) {
          manager->accessibleChanged(focus, AccessibleEvent::kFocus);
        }
      }
      break;
    case WM_GETOBJECT:
      if (manager &&
          static_cast<LONG>(static_cast<DWORD>(lParam)) == OBJID_CLIENT) {
        if (LRESULT object =
                win32::accessibleObjectResult(hwnd, *manager, wParam))
          return object;
      }
      break;
    case win32::kAccessibleActionMessage:
      if (manager)
        win32::runAccessibleAction(*manager, static_cast<int>(wParam));
      return 0;
    case WM_DESTROY:
      win32::releaseAccessibleObject(hwnd);
      break;
    case WM_COMMAND:
      if (HIWORD(wParam) == EN_SETFOCUS && manager) {
        // A click into the box gave it the system's focus: its control
        // has the kit's.
        std::vector<Edit*> edits;
        collectEdits(manager->getRoot(), &edits);
        for (Edit* edit : edits) {
          if (edit->nativeHandle == reinterpret_cast<HWND>(lParam))
            manager->setFocus(edit);
        }
        return 0;
      }
      if (HIWORD(wParam) == EN_CHANGE && manager) {
        std::vector<Edit*> edits;
        collectEdits(manager->getRoot(), &edits);
        for (Edit* edit : edits) {
          if (edit->nativeHandle != reinterpret_cast<HWND>(lParam))
            continue;
          int length = GetWindowTextLengthA(reinterpret_cast<HWND>(lParam));
          std::string text(static_cast<size_t>(length) + 1, '\0');
          GetWindowTextA(reinterpret_cast<HWND>(lParam), &text[0], length + 1);
          text.resize(static_cast<size_t>(length));
          edit->textChangedByUser(text);
        }
        return 0;
      }
      break;
    case kWmDpiChanged: {
      // The kit's form of the message carries the suggested rectangle as
      // its own rectangle type.
      const RECT* r = reinterpret_cast<const RECT*>(lParam);
      UiRect suggested{r->left, r->top, r->right, r->bottom};
      return wnd->dispatchFromBackend(msg, wParam,
                                      reinterpret_cast<LPARAM>(&suggested));
    }
    case WM_CTLCOLOREDIT:
      if (manager) {
        std::vector<Edit*> edits;
        collectEdits(manager->getRoot(), &edits);
        for (Edit* edit : edits) {
          if (edit->nativeHandle != reinterpret_cast<HWND>(lParam))
            continue;
          HDC dc = reinterpret_cast<HDC>(wParam);
          UiColor back = edit->bkColor ? edit->bkColor : 0xFFFFFFFFu;
          SetTextColor(dc, win32::toColorRef(edit->textColor));
          SetBkColor(dc, win32::toColorRef(back));
          std::lock_guard<std::mutex> lock(g_lock);
          HBRUSH& brush = g_editBrushes[hwnd];
          if (!brush)
            brush = CreateSolidBrush(win32::toColorRef(back));
          return reinterpret_cast<LRESULT>(brush);
        }
      }
      break;
    default:
      break;
  }
  LRESULT result = wnd->dispatchFromBackend(msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    win32::releaseAccessibleObject(hwnd);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    std::lock_guard<std::mutex> lock(g_lock);
    g_managers.erase(hwnd);
    g_timers.erase(hwnd);
    auto brush = g_editBrushes.find(hwnd);
    if (brush != g_editBrushes.end()) {
      DeleteObject(brush->second);
      g_editBrushes.erase(brush);
    }
  }
  return result;
}

// Registers a class once per name and returns true at once for a known name, so the style given
// first stays in force. A class that the system reports as already existing counts as success.
bool registerWindowClass(const std::string& className, uint32_t classStyle) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_registeredClasses.count(className))
    return true;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS | CS_DROPSHADOW | classStyle;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // The same icon serves as large and small icon, with the system's application icon standing in
  // when the resource cannot be loaded.
  wc.hIcon = LoadIconA(instance(), MAKEINTRESOURCEA(kAppIconId));
  if (!wc.hIcon)
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  wc.hIconSm = wc.hIcon;
  wc.lpszClassName = className.c_str();
  if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return false;
  g_registeredClasses.insert(className);
  return true;
}

}  // namespace

namespace backend {

// Returns null if the class cannot be registered or the window cannot be created. The lock taken
// by registerWindowClass is free again before CreateWindowExA, which runs windowProc
// synchronously. WM_CREATE has therefore been handled by the time this returns.
UiHandle createNativeWindow(NativeWindow* wnd,
                            UiHandle owner,
                            const std::string& className,
                            uint32_t classStyle,
                            const std::string& title,
                            uint32_t style,
                            uint32_t exStyle,
                            int x,
                            int y,
                            int cx,
                            int cy) {
  win32::ensureGdiplus();
  if (!registerWindowClass(className, classStyle))
    return nullptr;
  // wnd goes in as the creation parameter that windowProc picks up at WM_NCCREATE.
  HWND hwnd = CreateWindowExA(exStyle, className.c_str(), title.c_str(), style,
                              x, y, cx, cy, static_cast<HWND>(owner), nullptr,
                              instance(), wnd);
  return hwnd;
}

// Must run on the thread that created the window. WM_DESTROY and WM_NCDESTROY are handled before
// it returns, so the map entries are gone by then.
bool destroyNativeWindow(UiHandle window) {
  return DestroyWindow(static_cast<HWND>(window)) != FALSE;
}

bool isNativeWindow(UiHandle window) {
  return window && IsWindow(static_cast<HWND>(window));
}

LResult defaultHandler(UiHandle window,
                       uint32_t message,
                       WParam wParam,
                       LParam lParam) {
  return DefWindowProcA(static_cast<HWND>(window), message, wParam, lParam);
}

bool showNativeWindow(UiHandle window, int showCommand) {
  // ShowWindow reports whether the window was visible before, not whether the call worked, so its
  // result is not passed on.
  ShowWindow(static_cast<HWND>(window), showCommand);
  return true;
}

bool isNativeWindowVisible(UiHandle window) {
  return IsWindowVisible(static_cast<HWND>(window)) != FALSE;
}

bool enableNativeWindow(UiHandle window, bool enable) {
  // As with ShowWindow, the return value describes the earlier state and is dropped.
  EnableWindow(static_cast<HWND>(window), enable ? TRUE : FALSE);
  return true;
}

bool isNativeWindowEnabled(UiHandle window) {
  return IsWindowEnabled(static_cast<HWND>(window)) != FALSE;
}

void focusNativeWindow(UiHandle window) {
  SetFocus(static_cast<HWND>(window));
}

UiHandle getNativeOwner(UiHandle window) {
  return GetWindow(static_cast<HWND>(window), GW_OWNER);
}

// Screen coordinates. The rectangle starts zeroed, so a failed query gives an empty one.
UiRect getNativeWindowRect(UiHandle window) {
  RECT r{};
  GetWindowRect(static_cast<HWND>(window), &r);
  return UiRect{r.left, r.top, r.right, r.bottom};
}

bool moveNativeWindow(UiHandle window, int x, int y, int cx, int cy) {
  return MoveWindow(static_cast<HWND>(window), x, y, cx, cy, TRUE) != FALSE;
}

// Gives the screen area free of the taskbar: on the monitor nearest to the window, or on the
// primary monitor for a null window. If the monitor cannot be queried, the system-wide work area
// is used.
UiRect getWorkArea(UiHandle window) {
  HMONITOR monitor =
      window ? MonitorFromWindow(static_cast<HWND>(window),
                                 MONITOR_DEFAULTTONEAREST)
             : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoA(monitor, &info)) {
    RECT r{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
    return UiRect{r.left, r.top, r.right, r.bottom};
  }
  const RECT& r = info.rcWork;
  return UiRect{r.left, r.top, r.right, r.bottom};
}

// Waits until the window has handled the message, even when it belongs to another thread.
LResult sendNativeMessage(UiHandle window,
                          uint32_t message,
                          WParam wParam,
                          LParam lParam) {
  if (!window)
    return 0;
  return SendMessageA(static_cast<HWND>(window), message, wParam, lParam);
}

bool postNativeMessage(UiHandle window,
                       uint32_t message,
                       WParam wParam,
                       LParam lParam) {
  // PostMessageA with a null handle would post to the calling thread's own queue instead of
  // failing, so null is turned away here.
  if (!window)
    return false;
  return PostMessageA(static_cast<HWND>(window), message, wParam, lParam) !=
         FALSE;
}

void postQuit(int exitCode) {
  ::PostQuitMessage(exitCode);
}

bool getNextMessage(UiMessage* msg) {
  MSG m{};
  // GetMessageA returns 0 for WM_QUIT and -1 on error, and both end the loop as false. The fields
  // are copied in either case, so after WM_QUIT the exit code can be read from msg->wParam.
  BOOL got = GetMessageA(&m, nullptr, 0, 0);
  msg->window = m.hwnd;
  msg->message = m.message;
  msg->wParam = m.wParam;
  msg->lParam = m.lParam;
  return got > 0;
}

void dispatchNativeMessage(const UiMessage& msg) {
  MSG m{};
  m.hwnd = static_cast<HWND>(msg.window);
  m.message = msg.message;
  m.wParam = msg.wParam;
  m.lParam = msg.lParam;
  m.time = static_cast<DWORD>(GetMessageTime());
  DWORD pos = GetMessagePos();
  m.pt = POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
  if (translateKitKey(m))
    return;
  TranslateMessage(&m);
  DispatchMessageA(&m);
}

bool isWindowThread(UiHandle window) {
  return GetWindowThreadProcessId(static_cast<HWND>(window), nullptr) ==
         GetCurrentThreadId();
}

bool setNativeTimer(UiHandle window, uint32_t id, uint32_t milliseconds) {
  HWND hwnd = static_cast<HWND>(window);
  // Setting an id that is already running restarts it with the new interval, and the set still
  // holds it once. The id is recorded only after the system accepts the timer.
  if (SetTimer(hwnd, id, milliseconds, nullptr) == 0)
    return false;
  std::lock_guard<std::mutex> lock(g_lock);
  g_timers[hwnd].insert(id);
  return true;
}

bool killNativeTimer(UiHandle window, uint32_t id) {
  HWND hwnd = static_cast<HWND>(window);
  {
    // The inner scope frees the lock before KillTimer is called.
    std::lock_guard<std::mutex> lock(g_lock);
    auto timers = g_timers.find(hwnd);
    if (timers != g_timers.end())
      timers->second.erase(id);
  }
  return KillTimer(hwnd, id) != FALSE;
}

bool hasNativeTimer(UiHandle window, uint32_t id) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto timers = g_timers.find(static_cast<HWND>(window));
  return timers != g_timers.end() && timers->second.count(id) > 0;
}

bool dispatchPendingMessages() {
  MSG m{};
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(m.wParam));
      return false;
    }
    if (translateKitKey(m))
      continue;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return true;
}

UiHandle findNativeWindow(const std::string& className) {
  // Windows of other processes may have the class too; they are skipped.
  HWND hwnd = nullptr;
  // Passing the previous result makes the search go on behind it; passing null starts from the
  // first top-level window.
  while ((hwnd = FindWindowExA(nullptr, hwnd, className.c_str(), nullptr))) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process == GetCurrentProcessId())
      return hwnd;
  }
  return nullptr;
}

// The stored pointer has meaning only in the process that wrote it, so a null or dead handle and a
// window of another process give null.
NativeWindow* windowObjectOf(UiHandle window) {
  HWND hwnd = static_cast<HWND>(window);
  DWORD process = 0;
  if (!hwnd || !GetWindowThreadProcessId(hwnd, &process) ||
      process != GetCurrentProcessId()) {
    return nullptr;
  }
  return windowOf(hwnd);
}

bool isForegroundNativeWindow(UiHandle window) {
  // GetForegroundWindow can return null while activation changes, so without the null test a null
  // window could compare equal.
  return window != nullptr && GetForegroundWindow() == window;
}

void attachManager(UiHandle window, PaintManager* manager) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (manager)
    g_managers[static_cast<HWND>(window)] = manager;
  else
    g_managers.erase(static_cast<HWND>(window));
}

void invalidateNativeWindow(UiHandle window) {
  // Only marks the area; the drawing happens later through WM_PAINT. FALSE asks for no background
  // erase.
  InvalidateRect(static_cast<HWND>(window), nullptr, FALSE);
}

void invalidateNativeRect(UiHandle window, const UiRect& rect) {
  RECT r{rect.left, rect.top, rect.right, rect.bottom};
  InvalidateRect(static_cast<HWND>(window), &r, FALSE);
}

void afterLayout(PaintManager& manager) {
  HWND parent = static_cast<HWND>(manager.getPaintWindow());
  if (!parent || !IsWindow(parent))
    return;
  std::vector<Edit*> edits;
  collectEdits(manager.getRoot(), &edits);
  for (Edit* edit : edits) {
    const FontInfo& font = manager.getFont(edit->font);
    HFONT boxFont = win32::fontFor(font, manager.getDpi());
    HWND box = static_cast<HWND>(edit->nativeHandle);
    if (!box) {
      DWORD style = WS_CHILD | ES_AUTOHSCROLL | ES_LEFT;
      if (edit->isReadOnly())
        style |= ES_READONLY;
      box = CreateWindowExA(0, "EDIT", edit->getText().c_str(), style, 0, 0, 0,
                            0, parent, nullptr, instance(), nullptr);
      if (!box)
        continue;
      SendMessageA(box, WM_SETFONT, reinterpret_cast<WPARAM>(boxFont), FALSE);
      SendMessageA(box, EM_SETLIMITTEXT, edit->getMaxChar(), 0);
      SendMessageA(box, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
      edit->nativeHandle = box;
    }
    // The window's DPI changed since the box got its font.
    if (reinterpret_cast<HFONT>(SendMessageA(box, WM_GETFONT, 0, 0)) !=
        boxFont) {
      SendMessageA(box, WM_SETFONT, reinterpret_cast<WPARAM>(boxFont), FALSE);
    }
    // The box sits inside the control's text padding, centred on one line.
    const UiRect& rc = edit->getPos();
    const UiRect pad = manager.scale(edit->textPadding);
    const int fontSize = manager.scaleFont(font.size);
    const int lineHeight = fontSize + fontSize / 3 + 2;
    const int top = rc.top + (rc.height() - lineHeight) / 2;
    MoveWindow(box, rc.left + pad.left, top,
               std::max(0, rc.width() - pad.left - pad.right), lineHeight,
               TRUE);
    char current[1024] = {};
    GetWindowTextA(box, current, sizeof(current));
    if (edit->getText() != current)
      SetWindowTextA(box, edit->getText().c_str());
    EnableWindow(box, edit->isReallyEnabled() ? TRUE : FALSE);
    ShowWindow(box, edit->isReallyVisible() ? SW_SHOWNA : SW_HIDE);
  }
}

void beforeReap(PaintManager& manager) {
  // The controls go: so do the answers about them.
  if (HWND hwnd = static_cast<HWND>(manager.getPaintWindow()))
    win32::releaseAccessibleObject(hwnd);
  std::vector<Edit*> edits;
  collectEdits(manager.getRoot(), &edits);
  for (Edit* edit : edits) {
    if (edit->nativeHandle && IsWindow(static_cast<HWND>(edit->nativeHandle)))
      DestroyWindow(static_cast<HWND>(edit->nativeHandle));
    edit->nativeHandle = nullptr;
  }
}

bool isKeyDown(uint32_t key) {
  return (GetKeyState(static_cast<int>(key)) & 0x8000) != 0;
}

void focusChanged(PaintManager& manager) {
  HWND hwnd = static_cast<HWND>(manager.getPaintWindow());
  if (!hwnd || !hasKeyboard(hwnd))
    return;  // the window takes it up when it has the keyboard again
  HWND target = keyboardTarget(hwnd, manager);
  if (GetFocus() != target)
    SetFocus(target);
}

void accessibleEvent(UiHandle window, AccessibleEvent event, int childId) {
  HWND hwnd = static_cast<HWND>(window);
  if (event == AccessibleEvent::kFocus) {
    // Only the control that has the keyboard is announced; a native box
    // with the system's focus is announced by the system itself.
    if (GetFocus() != hwnd)
      return;
  }
  win32::notifyAccessibleEvent(hwnd, event, childId);
}

int showMessageBox(UiHandle owner,
                   const std::string& text,
                   const std::string& caption,
                   uint32_t flags) {
  return MessageBoxA(static_cast<HWND>(owner), text.c_str(), caption.c_str(),
                     flags);
}

}  // namespace backend

std::string requiredLibrary() {
  return "gdiplus.dll";
}
}  // namespace uikit
}  // namespace korvel
