// Owners (scoped_generic.h) of the Windows handles the platform services
// hold: kernel objects (processes, threads, snapshots, mutexes), folder
// listings, registry keys, WinHTTP sessions and memory the system allocated for
// the caller. Each is closed by its own function in one place, the traits
// below. Included only by platform/*_win.cpp.

#ifndef PLATFORM_SCOPED_HANDLE_WIN_H_
#define PLATFORM_SCOPED_HANDLE_WIN_H_

#include <windows.h>
#include <winhttp.h>

#include "platform/scoped_generic.h"

namespace korvel {
namespace platform {

// A kernel object handle, closed with CloseHandle. The system answers
// failure with null from most functions and with INVALID_HANDLE_VALUE from
// others (CreateToolhelp32Snapshot, CreateFile); neither is a handle.
struct HandleTraits {
  using Handle = HANDLE;
  static HANDLE invalid() { return nullptr; }
  static bool isValid(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
  }
  static bool close(HANDLE handle) { return CloseHandle(handle) != FALSE; }
};
using ScopedHandle = ScopedGeneric<HandleTraits>;

// A folder listing (FindFirstFile), closed with FindClose.
struct FindHandleTraits {
  using Handle = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static bool isValid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE; }
  static bool close(HANDLE handle) { return FindClose(handle) != FALSE; }
};
using ScopedFindHandle = ScopedGeneric<FindHandleTraits>;

// An open registry key, closed with RegCloseKey. The predefined root keys
// are never held.
struct RegKeyTraits {
  using Handle = HKEY;
  static HKEY invalid() { return nullptr; }
  static bool isValid(HKEY key) { return key != nullptr; }
  static bool close(HKEY key) { return RegCloseKey(key) == ERROR_SUCCESS; }
};
using ScopedRegKey = ScopedGeneric<RegKeyTraits>;

// A WinHTTP session, connection or request, closed with WinHttpCloseHandle.
struct InternetHandleTraits {
  using Handle = HINTERNET;
  static HINTERNET invalid() { return nullptr; }
  static bool isValid(HINTERNET handle) { return handle != nullptr; }
  static bool close(HINTERNET handle) {
    return WinHttpCloseHandle(handle) != FALSE;
  }
};
using ScopedInternetHandle = ScopedGeneric<InternetHandleTraits>;

// Memory that a system function allocated for the caller with LocalAlloc
// (a converted security descriptor or identifier), freed with LocalFree.
struct LocalMemoryTraits {
  using Handle = void*;
  static void* invalid() { return nullptr; }
  static bool isValid(void* memory) { return memory != nullptr; }
  static bool close(void* memory) { return LocalFree(memory) == nullptr; }
};
using ScopedLocalMemory = ScopedGeneric<LocalMemoryTraits>;

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_SCOPED_HANDLE_WIN_H_
