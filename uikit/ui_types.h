// Basic types of the skinned-window kit: window handles, message numbers and
// parameters, rectangles, colours and the notification record.
//
// Message numbers are the system's own (WM_CREATE, WM_CLOSE, WM_TIMER...), so
// the Win32 backend passes real messages through unchanged and the headless
// backend speaks the same language without pixels.

#ifndef UIKIT_UI_TYPES_H_
#define UIKIT_UI_TYPES_H_

#include <cstdint>
#include <string>

namespace korvel {
namespace uikit {

class Control;

// A window handle: the HWND on Windows, a headless window record elsewhere.
// Null means no window.
using UiHandle = void*;

using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

// Window messages the kit and its windows use.
inline constexpr uint32_t kWmCreate = 0x0001;
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmSize = 0x0005;
inline constexpr uint32_t kWmSetFocus = 0x0007;
inline constexpr uint32_t kWmKillFocus = 0x0008;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmShowWindow = 0x0018;
inline constexpr uint32_t kWmNcDestroy = 0x0082;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;
inline constexpr uint32_t kWmSysKeyDown = 0x0104;
inline constexpr uint32_t kWmSysKeyUp = 0x0105;
inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uint32_t kWmSysCommand = 0x0112;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmMouseMove = 0x0200;
inline constexpr uint32_t kWmLButtonDown = 0x0201;
inline constexpr uint32_t kWmLButtonUp = 0x0202;
inline constexpr uint32_t kWmMouseLeave = 0x02A3;
// The window's DPI changed (it moved to a monitor with another scaling, or
// the scaling changed): the new DPI in the low word of wParam, lParam points
// at the UiRect the window should take (screen pixels).
inline constexpr uint32_t kWmDpiChanged = 0x02E0;
inline constexpr uint32_t kWmUser = 0x0400;
// The kit's own message that runs a task handed over from another thread
// (lParam points at the task record).
inline constexpr uint32_t kWmRunTask = kWmUser + 0x3F0;

// System commands (wParam of kWmSysCommand).
inline constexpr WParam kScMinimize = 0xF020;
inline constexpr WParam kScMaximize = 0xF030;
inline constexpr WParam kScClose = 0xF060;
inline constexpr WParam kScRestore = 0xF120;

// Keys (wParam of the key messages), with the system's virtual-key codes.
inline constexpr uint32_t kKeyTab = 0x09;
inline constexpr uint32_t kKeyReturn = 0x0D;
inline constexpr uint32_t kKeyShift = 0x10;
inline constexpr uint32_t kKeyEscape = 0x1B;
inline constexpr uint32_t kKeySpace = 0x20;
inline constexpr uint32_t kKeyEnd = 0x23;
inline constexpr uint32_t kKeyHome = 0x24;
inline constexpr uint32_t kKeyLeft = 0x25;
inline constexpr uint32_t kKeyUp = 0x26;
inline constexpr uint32_t kKeyRight = 0x27;
inline constexpr uint32_t kKeyDown = 0x28;
inline constexpr uint32_t kKeyF4 = 0x73;
// lParam bits of a key message: the key was already down (auto-repeat),
// and Alt is held.
inline constexpr LParam kKeyRepeatBit = LParam{1} << 30;
inline constexpr LParam kKeyAltBit = LParam{1} << 29;

// Window styles and show commands, with the system's values.
inline constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;
inline constexpr uint32_t kWsPopup = 0x80000000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsClipChildren = 0x02000000;
inline constexpr uint32_t kWsExToolWindow = 0x00000080;
inline constexpr int kUseDefault = static_cast<int>(0x80000000);
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwMinimize = 6;
inline constexpr int kSwMaximize = 3;
inline constexpr int kSwRestore = 9;
inline constexpr int kSwShow = 5;

// Message box flags, with the system's values.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbIconError = 0x10;
inline constexpr uint32_t kMbIconWarning = 0x30;

struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  bool empty() const { return right <= left || bottom <= top; }
};

// The DPI at which a layout's numbers are pixels. A window at another DPI
// scales its layout's coordinates, sizes, fonts, borders and radii by
// dpi / kBaseDpi.
inline constexpr int kBaseDpi = 96;
// The DPIs a window is drawn at; others are brought into this range. At
// most ten times the base, a layout number (at most 1000000) stays a
// number whose few sums that place a control fit an int.
inline constexpr int kMinDpi = 48;
inline constexpr int kMaxDpi = 960;

// A layout number in pixels at `dpi`, rounded to the nearest pixel (halves
// away from zero, so a rectangle scales alike on both sides of the origin).
inline int scaleByDpi(int value, int dpi) {
  if (dpi == kBaseDpi)
    return value;
  const int64_t product = int64_t{value} * dpi;
  const int64_t half = kBaseDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kBaseDpi
                                       : -((-product + half) / kBaseDpi));
}

inline UiRect scaleByDpi(const UiRect& rect, int dpi) {
  return UiRect{scaleByDpi(rect.left, dpi), scaleByDpi(rect.top, dpi),
                scaleByDpi(rect.right, dpi), scaleByDpi(rect.bottom, dpi)};
}

// A font size (pixels) at `dpi`, rounded down and at least 1. A line of
// text that fills its place at kBaseDpi still fits the scaled place (a
// line of CJK characters is their count times the size wide, and the place
// is rounded to the nearest pixel, never below the exact product).
inline int scaleFontByDpi(int size, int dpi) {
  const int64_t scaled = int64_t{size} * dpi / kBaseDpi;
  return scaled < 1 ? 1 : static_cast<int>(scaled);
}

// What a control is to the system's accessibility interface (screen
// readers): its role, and the bits of its state.
enum class AccessibleRole {
  kNone,  // not exposed: layouts, spacers, images
  kPushButton,
  kCheckBox,
  kRadioButton,  // an option of a group
  kLink,
  kProgressBar,
  kStaticText,
  kEditableText,
};

enum AccessibleState : uint32_t {
  kStateFocused = 0x01,
  kStateFocusable = 0x02,
  kStateChecked = 0x04,
  kStateUnavailable = 0x08,  // disabled
  kStateInvisible = 0x10,
  kStateDefault = 0x20,  // the default button of its page
  kStateReadOnly = 0x40,
};

// Changes that the accessibility interface reports as events.
enum class AccessibleEvent {
  kFocus,
  kStateChange,  // checked, available
  kValueChange,  // progress, the edit's text
  kNameChange,   // a label's or button's text
};

// 0xAARRGGBB; an alpha of 0 means "not set" for the kit's colour attributes.
using UiColor = uint32_t;

// One notification from a control to the window's notifiers.
struct Notification {
  std::string type;
  Control* sender = nullptr;
  WParam wParam = 0;
  LParam lParam = 0;
};

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_UI_TYPES_H_
