// The DPI of a window on Windows. Windows 10 (1607 and later) tells each
// window its monitor's DPI (GetDpiForWindow); Windows 7 and 8 lack the
// call, so it is looked up at run time, and there the system DPI, which
// the screen's device context gives, stands for every window.

#include <windows.h>

#include "uikit/backend.h"

namespace korvel {
namespace uikit {

namespace {

using DpiForWindow = UINT(WINAPI*)(HWND);

DpiForWindow dpiForWindow() {
  static const DpiForWindow call = [] {
    HMODULE user32 = GetModuleHandleA("user32.dll");
    return user32 ? reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(
                        GetProcAddress(user32, "GetDpiForWindow")))
                  : nullptr;
  }();
  return call;
}

int systemDpi() {
  HDC screen = GetDC(nullptr);
  if (!screen)
    return kBaseDpi;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}

}  // namespace

namespace backend {

int getNativeWindowDpi(UiHandle window) {
  if (DpiForWindow call = dpiForWindow()) {
    const UINT dpi = window ? call(static_cast<HWND>(window)) : 0;
    if (dpi > 0)
      return static_cast<int>(dpi);
  }
  return systemDpi();
}

}  // namespace backend
}  // namespace uikit
}  // namespace korvel
