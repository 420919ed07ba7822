// The wizard's windows as real Win32 windows drawn from the default skin
// (run under wine64 and Xvfb): creation, the stripped caption, mouse
// presses, keys through the message loop into and out of the native edit
// box, the accessibility interface, the progress timer and both dialogs.

#include <windows.h>

#include <oleacc.h>
#include <algorithm>

#include <gtest/gtest.h>

#include <string>

#include "fake_services.h"
#include "ui/dialogs.h"
#include "ui/main_wnd.h"
#include "uikit/automation.h"
#include "uikit/window.h"

namespace korvel {
namespace {

// Packs x into the low word and y into the high word, as mouse messages expect them.
LPARAM point(int x, int y) {
  return MAKELPARAM(x, y);
}

// The timer belongs to no window, so it is killed by the id passed in. The quit code 7 lets a test
// tell this exit from the 0 of an ordinary close.
void CALLBACK quitLoop(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  PostQuitMessage(7);
}

// The kit window object of a live window of `className`.
uikit::SkinWindow* findKitWindow(const std::string& className) {
  HWND hwnd = FindWindowA(className.c_str(), nullptr);
  if (!hwnd)
    return nullptr;
  // The stored pointer is read back as NativeWindow first, since an integer carries no type;
  // dynamic_cast then yields null for a native window that is not a skinned one.
  auto* wnd = reinterpret_cast<uikit::NativeWindow*>(
      GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  return dynamic_cast<uikit::SkinWindow*>(wnd);
}

// Clicks the centre of a control with real mouse messages.
void click(uikit::SkinWindow& wnd, const std::string& name) {
  uikit::Control* control = wnd.findControl(name);
  // A failed ASSERT leaves only this function, not the calling test, which goes on with its own
  // checks.
  ASSERT_NE(control, nullptr) << name;
  const uikit::UiRect& r = control->getPos();
  HWND hwnd = static_cast<HWND>(wnd.getHwnd());
  const LPARAM at = point((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // SendMessage returns after the window has handled the message, so the effects of the click can
  // be checked right away. Press and release use the same point, because a release elsewhere would
  // not count as a click.
  SendMessageA(hwnd, WM_MOUSEMOVE, 0, at);
  SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageA(hwnd, WM_LBUTTONUP, 0, at);
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resource manager is shared by the whole process, so a skin left by an earlier test is
    // dropped before this one is loaded.
    uikit::ResourceManager::instance().reset();
    uikit::PaintManager::setInstance(GetModuleHandleA(nullptr));
    uikit::PaintManager::setResourceType(uikit::ResourceType::kZip);
    ASSERT_TRUE(uikit::PaintManager::setResourceZip(KORVEL_SKIN_ZIP, true, ""));
    ASSERT_TRUE(uikit::PaintManager::loadResource("resources.xml", nullptr));
    services_.dictionaryAutoAgree = true;
    wnd_ = new CMainWnd(state_, false, services_);
    ASSERT_NE(wnd_->create(nullptr, "Korvel",
                           uikit::kWsVisible | uikit::kWsOverlappedWindow, 0, 0,
                           0, 900, 600),
              nullptr);
    wnd_->centerWindow();
  }
  void TearDown() override {
    // Asks for the live instance instead of using wnd_, which is not cleared when a test closes
    // the window itself.
    if (CMainWnd::instance()) {
      CMainWnd::instance()->sendUiMessage(uikit::kWmClose);
      // Running the loop takes the quit message out of the thread's queue. Left there, it would
      // end the next test's message loop at once.
      EXPECT_EQ(uikit::messageLoop(), 0);
    }
    uikit::ResourceManager::instance().reset();
  }
  InstallState state_;
  FakeServices services_;
  CMainWnd* wnd_ = nullptr;
};

TEST_F(WindowsTest, MainWindowIsARealSkinnedWindowWithoutSystemCaption) {
  HWND hwnd = static_cast<HWND>(wnd_->getHwnd());
  EXPECT_EQ(FindWindowA(wnd_->getWindowClassName().c_str(), nullptr), hwnd);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.right - r.left, 900);
  EXPECT_EQ(r.bottom - r.top, 600);
  RECT client;
  GetClientRect(hwnd, &client);
  // A client area as large as the whole window means that no system frame or caption takes space,
  // although the window was created with the overlapped style.
  EXPECT_EQ(client.right, 900);
  EXPECT_EQ(client.bottom, 600);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_CAPTION, 0);
  // The caption band drags the window; the buttons in it do not.
  POINT band{300, 20};
  // WM_NCHITTEST takes screen coordinates, while the point is given in client coordinates.
  ClientToScreen(hwnd, &band);
  EXPECT_EQ(SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(band.x, band.y)),
            HTCAPTION);
  const uikit::UiRect& close = wnd_->findControl("closebtn")->getPos();
  POINT onClose{(close.left + close.right) / 2, (close.top + close.bottom) / 2};
  ClientToScreen(hwnd, &onClose);
  EXPECT_EQ(
      SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(onClose.x, onClose.y)),
      HTCLIENT);
}

// The DPI Windows gives the window: its monitor's, or the system's where
// Windows cannot tell it per window.
int windowDpi(HWND hwnd) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  auto call = reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  if (call)
    return static_cast<int>(call(hwnd));
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi;
}

// The client area of a window of 900 x 600 layout units at `dpi`: the
// system keeps a window with a frame style within its largest tracking
// size (the screen's, with a frame), which the 1100 x 800 test screen
// makes smaller than the window at 150 %.
void expectClientSize(HWND hwnd, int dpi) {
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right,
            std::min(MulDiv(900, dpi, 96), GetSystemMetrics(SM_CXMAXTRACK)));
  EXPECT_EQ(client.bottom,
            std::min(MulDiv(600, dpi, 96), GetSystemMetrics(SM_CYMAXTRACK)));
}

// The window is 900 x 600 in layout units at the DPI it is created at, and
// follows a move to monitors of other DPIs as Windows reports it
// (WM_DPICHANGED with the rectangle it suggests): its client area, its
// controls, its caption band and its edit box's font.
TEST_F(WindowsTest, TheClientSizeFollowsTheDpi) {
  HWND hwnd = static_cast<HWND>(wnd_->getHwnd());
  expectClientSize(hwnd, windowDpi(hwnd));
  auto* edit = dynamic_cast<uikit::Edit*>(wnd_->folderEdit);
  ASSERT_NE(edit, nullptr);
  HWND box = static_cast<HWND>(edit->nativeHandle);
  ASSERT_NE(box, nullptr);
  for (int dpi : {144, 192, 96, 110, 120}) {
    SCOPED_TRACE(dpi);
    RECT before;
    GetWindowRect(hwnd, &before);
    RECT suggested{before.left, before.top, before.left + MulDiv(900, dpi, 96),
                   before.top + MulDiv(600, dpi, 96)};
    SendMessageA(hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    RECT after;
    GetWindowRect(hwnd, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    expectClientSize(hwnd, dpi);
    const uikit::UiRect& close = wnd_->findControl("closebtn")->getPos();
    EXPECT_EQ(close.left, MulDiv(852, dpi, 96));
    EXPECT_EQ(close.bottom, MulDiv(38, dpi, 96));
    // The caption band is 44 high at 96 DPI.
    const int band = MulDiv(44, dpi, 96);
    POINT inBand{MulDiv(300, dpi, 96), band - 1};
    POINT below{inBand.x, band + 1};
    ClientToScreen(hwnd, &inBand);
    ClientToScreen(hwnd, &below);
    EXPECT_EQ(
        SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(inBand.x, inBand.y)),
        HTCAPTION);
    EXPECT_EQ(SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(below.x, below.y)),
              HTCLIENT);
    // The folder field's font is the skin's 13 pixels, rounded down.
    LOGFONTW font{};
    HFONT handle = reinterpret_cast<HFONT>(SendMessageA(box, WM_GETFONT, 0, 0));
    ASSERT_NE(GetObjectW(handle, sizeof(font), &font), 0);
    EXPECT_EQ(font.lfHeight, -(13 * dpi / 96));
  }
}

TEST_F(WindowsTest, MouseClicksReachTheControls) {
  click(*wnd_, "customToggle");
  EXPECT_TRUE(wnd_->findControl("customPanel")->isVisible());
  // The native edit box follows the folder field.
  auto* edit = dynamic_cast<uikit::Edit*>(wnd_->folderEdit);
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(edit->nativeHandle, nullptr);
  EXPECT_TRUE(IsWindowVisible(static_cast<HWND>(edit->nativeHandle)));
  // Changes the native box directly, as typing would, so the folder text has to follow from the
  // native side.
  SetWindowTextA(static_cast<HWND>(edit->nativeHandle), "D:\\Games");
  EXPECT_EQ(wnd_->folderText(), "D:\\Games");
  click(*wnd_, "installBtn");
  EXPECT_EQ(services_.starts, (std::vector<bool>{false, true}));
  // The edit box is a real child window with its own visibility, so it must be hidden explicitly
  // once the click has left the folder page.
  EXPECT_FALSE(IsWindowVisible(static_cast<HWND>(edit->nativeHandle)));
}

// A key as the system queues it for the window that has the keyboard.
void postKey(HWND target, UINT message, WPARAM key, LPARAM flags = 0) {
  ASSERT_TRUE(PostMessageA(target, message, key, flags | 1));
  uikit::dispatchPendingMessages();
}

TEST_F(WindowsTest, KeysReachTheFieldsBoxAndTabLeavesIt) {
  HWND hwnd = static_cast<HWND>(wnd_->getHwnd());
  SetFocus(hwnd);
  click(*wnd_, "customToggle");
  auto* edit = dynamic_cast<uikit::Edit*>(wnd_->folderEdit);
  ASSERT_NE(edit, nullptr);
  HWND box = static_cast<HWND>(edit->nativeHandle);
  // Tab from install goes into the field: its box takes the system's focus.
  ASSERT_TRUE(wnd_->getPaintManager().setFocus(wnd_->installButton));
  postKey(hwnd, WM_KEYDOWN, VK_TAB);
  EXPECT_EQ(wnd_->getPaintManager().getFocus(), wnd_->folderEdit);
  EXPECT_EQ(GetFocus(), box);
  // Home, End and the arrows are the box's: they move its caret.
  const DWORD length = static_cast<DWORD>(GetWindowTextLengthA(box));
  ASSERT_GT(length, 2u);
  DWORD start = 0;
  postKey(box, WM_KEYDOWN, VK_HOME);
  SendMessageA(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
  EXPECT_EQ(start, 0u);
  postKey(box, WM_KEYDOWN, VK_RIGHT);
  SendMessageA(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
  EXPECT_EQ(start, 1u);
  postKey(box, WM_KEYDOWN, VK_END);
  SendMessageA(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
  EXPECT_EQ(start, length);
  // Tab out of the box: the browse button has the focus, the box not.
  postKey(box, WM_KEYDOWN, VK_TAB);
  EXPECT_EQ(wnd_->getPaintManager().getFocus(), wnd_->browseButton);
  EXPECT_EQ(GetFocus(), hwnd);
  EXPECT_TRUE(wnd_->getPaintManager().isFocusMarkShown());
  // Enter in the field presses install; Alt+F4 there closes the window as
  // its close button does.
  ASSERT_TRUE(wnd_->getPaintManager().setFocus(wnd_->folderEdit));
  postKey(box, WM_KEYDOWN, VK_RETURN);
  EXPECT_EQ(services_.starts, (std::vector<bool>{false, true}));
  ASSERT_TRUE(wnd_->getPaintManager().setFocus(wnd_->agreementOption));
  postKey(hwnd, WM_SYSKEYDOWN, VK_F4, KF_ALTDOWN << 16);
  EXPECT_EQ(uikit::messageLoop(), 0);
  EXPECT_EQ(services_.closes.size(), 1u);
}

// A child id as the interface takes it.
VARIANT child(LONG id) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = id;
  return v;
}

std::wstring nameOf(IAccessible* window, LONG id) {
  BSTR name = nullptr;
  if (FAILED(window->get_accName(child(id), &name)) || !name)
    return std::wstring();
  std::wstring text(name, SysStringLen(name));
  SysFreeString(name);
  return text;
}

TEST_F(WindowsTest, TheWindowAnswersScreenReadersAndLetsGoWhenItGoes) {
  HWND hwnd = static_cast<HWND>(wnd_->getHwnd());
  SetFocus(hwnd);
  IAccessible* window = nullptr;
  ASSERT_HRESULT_SUCCEEDED(AccessibleObjectFromWindow(
      hwnd, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
      reinterpret_cast<void**>(&window)));
  ASSERT_NE(window, nullptr);
  LONG count = 0;
  ASSERT_HRESULT_SUCCEEDED(window->get_accChildCount(&count));
  // Find install by its name; its role, state and place on the screen.
  LONG install = 0;
  for (LONG id = 1; id <= count && install == 0; ++id) {
    if (nameOf(window, id) == L"\x7acb\x5373\x5b89\x88c5")  // 立即安装
      install = id;
  }
  ASSERT_NE(install, 0);
  VARIANT role;
  ASSERT_HRESULT_SUCCEEDED(window->get_accRole(child(install), &role));
  EXPECT_EQ(V_I4(&role), ROLE_SYSTEM_PUSHBUTTON);
  VARIANT state;
  ASSERT_HRESULT_SUCCEEDED(window->get_accState(child(install), &state));
  // Agreed by the dictionary: install is enabled, the default, focused.
  EXPECT_EQ(V_I4(&state) & (STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_DEFAULT |
                            STATE_SYSTEM_FOCUSED),
            STATE_SYSTEM_DEFAULT | STATE_SYSTEM_FOCUSED);
  VARIANT focus;
  ASSERT_HRESULT_SUCCEEDED(window->get_accFocus(&focus));
  EXPECT_EQ(V_I4(&focus), install);
  LONG left = 0, top = 0, width = 0, height = 0;
  ASSERT_HRESULT_SUCCEEDED(
      window->accLocation(&left, &top, &width, &height, child(install)));
  const uikit::UiRect& r = wnd_->installButton->getPos();
  POINT origin{r.left, r.top};
  ClientToScreen(hwnd, &origin);
  EXPECT_EQ(left, origin.x);
  EXPECT_EQ(top, origin.y);
  EXPECT_EQ(width, r.width());
  VARIANT hit;
  ASSERT_HRESULT_SUCCEEDED(
      window->accHitTest(left + width / 2, top + height / 2, &hit));
  EXPECT_EQ(V_I4(&hit), install);
  // Its default action presses it, once the call has returned.
  ASSERT_HRESULT_SUCCEEDED(window->accDoDefaultAction(child(install)));
  EXPECT_EQ(services_.starts, std::vector<bool>{false});
  uikit::dispatchPendingMessages();
  EXPECT_EQ(services_.starts, (std::vector<bool>{false, true}));
  // The client area itself is the system's, ids past the end are none.
  ASSERT_HRESULT_SUCCEEDED(window->get_accRole(child(CHILDID_SELF), &role));
  EXPECT_EQ(V_I4(&role), ROLE_SYSTEM_CLIENT);
  BSTR name = nullptr;
  EXPECT_EQ(window->get_accName(child(count + 1), &name), E_INVALIDARG);
  // Once the window is gone the object answers nothing.
  wnd_->sendUiMessage(uikit::kWmClose);
  EXPECT_EQ(uikit::messageLoop(), 0);
  EXPECT_EQ(window->get_accChildCount(&count), RPC_E_DISCONNECTED);
  EXPECT_EQ(window->get_accName(child(install), &name), RPC_E_DISCONNECTED);
  window->Release();
}

TEST_F(WindowsTest, ProgressTimerTicksThroughTheMessageLoop) {
  services_.total = 100;
  services_.done = 42;
  wnd_->startProgressTimer();
  wnd_->selectPage(InstallWindow::kProgressPage);
  // The 400 ms give the progress timer time to fire inside the loop before quitLoop ends it. With
  // 42 of 100 bytes done, the bar must then stand at 42 and the label at 42.0%.
  SetTimer(nullptr, 0, 400, &quitLoop);
  EXPECT_EQ(uikit::messageLoop(), 7);
  EXPECT_EQ(wnd_->progressBar->getValue(), 42);
  EXPECT_EQ(wnd_->statusLabel->getText(), "42.0%");
  wnd_->stopProgressTimer();
}

// What the timer below presses once the dialog is up.
std::string g_dialogClass;
// These are globals because a timer procedure has no parameter for the caller's own data; the test
// fills them before it sets the timer.
std::string g_button;
bool g_ownerWasDisabled = false;

void CALLBACK pressDialogButton(HWND, UINT, UINT_PTR id, DWORD) {
  uikit::SkinWindow* dialog = findKitWindow(g_dialogClass);
  if (!dialog)
    return;  // not up yet: the timer comes again
  // Killed before the click, since the click ends the dialog and a further tick would have nothing
  // left to press.
  KillTimer(nullptr, id);
  HWND owner = GetWindow(static_cast<HWND>(dialog->getHwnd()), GW_OWNER);
  // The owner's state is sampled while the dialog is up; after the answer it is enabled again and
  // would prove nothing.
  g_ownerWasDisabled = owner && !IsWindowEnabled(owner);
  click(*dialog, g_button);
}

TEST_F(WindowsTest, DialogsAreCreatedFromTheSkinAndAnswer) {
  const struct {
    std::string className;
    const char* button;
    int expected;
  } cases[] = {
      {msgWndClassName(), "cancelBtn", 0},
      {msgWndClassName(), "okBtn", 1},
      {netErrWndClassName(), "okBtn", 1},
  };
  for (const auto& c : cases) {
    g_dialogClass = c.className;
    g_button = c.button;
    g_ownerWasDisabled = false;
    // Set before the dialog is shown, because the show call blocks until the button is pressed.
    // The dialog's own message loop is what delivers the timer.
    SetTimer(nullptr, 0, 50, &pressDialogButton);
    const int result =
        c.className == msgWndClassName()
            ? showMessageDialog(wnd_->getHwnd(), "first", "second")
            : showNetErrorDialog(wnd_->getHwnd(), "", "");
    EXPECT_EQ(result, c.expected) << c.className << " " << c.button;
    EXPECT_TRUE(g_ownerWasDisabled);
    EXPECT_TRUE(IsWindowEnabled(static_cast<HWND>(wnd_->getHwnd())));
    // The dialog must be gone before the next case: the first two share a class name, and a
    // leftover window would be found and clicked in place of the new one.
    EXPECT_EQ(FindWindowA(c.className.c_str(), nullptr), nullptr);
  }
}

}  // namespace
}  // namespace korvel
