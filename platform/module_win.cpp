#include "platform/module.h"

#include <windows.h>

#include <delayimp.h>

#include <string>
#include <vector>

namespace korvel {
namespace platform {

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

// SetDefaultDllDirectories and the LOAD_LIBRARY_SEARCH_* flags came with
// the same update (Windows 8, and Windows 7 with KB2533623): where the call
// is missing, LoadLibraryEx refuses the flags too.
SetDefaultDllDirectoriesFunction setDefaultDllDirectories() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr)
    return nullptr;
  return reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(
          GetProcAddress(kernel, "SetDefaultDllDirectories")));
}

bool hasSearchFlags() {
  static const bool known = setDefaultDllDirectories() != nullptr;
  return known;
}

// A bare file name of plain letters: the only kind of name that is looked
// for in the system folder and nowhere else.
bool isBareName(const std::string& fileName) {
  if (fileName.empty())
    return false;
  for (char c : fileName) {
    if (c == '\\' || c == '/' || c == ':' ||
        static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

}  // namespace

ModuleHandle moduleContaining(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

std::string modulePath(ModuleHandle module) {
  if (module == nullptr)
    return std::string();
  // Grow the buffer until the whole path fits (long paths can pass MAX_PATH).
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), buffer.data(),
                                 static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return std::string();
    if (n < buffer.size())
      return std::string(buffer.data(), n);
    if (buffer.size() >= 32768)
      return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

bool restrictLibrarySearch() {
  if (SetDefaultDllDirectoriesFunction setDefault =
          setDefaultDllDirectories()) {
    if (setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
      return true;
  }
  // The old search order without its current folder; the program's own
  // folder stays in it, which is why the late-loaded libraries go through
  // loadSystemLibrary (the hook below).
  SetDllDirectoryW(L"");
  return false;
}

ModuleHandle loadSystemLibrary(const std::string& fileName) {
  if (!isBareName(fileName))
    return nullptr;
  const std::wstring name(fileName.begin(), fileName.end());
  if (hasSearchFlags())
    return LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // By full path; the library's own imports are then looked for in its
  // folder, the system folder, before the program's.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + name;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

ModuleHandle loadSearchedLibrary(const std::string& fileName) {
  return LoadLibraryA(fileName.c_str());
}

namespace {

// Every library that the executable delay-loads (its system libraries that
// Windows does not protect as known libraries) passes here before the
// runtime's own LoadLibrary: it comes from the system folder, on a Windows
// without the restricted search too. Null lets the runtime load it.
FARPROC WINAPI beforeDelayLoad(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || info == nullptr ||
      info->szDll == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(
      reinterpret_cast<void*>(loadSystemLibrary(info->szDll)));
}

}  // namespace

}  // namespace platform
}  // namespace korvel

// The delay-load runtime (MinGW-w64's, in libmingwex) calls this hook; this
// definition replaces its empty one.
PfnDliHook __pfnDliNotifyHook2 = korvel::platform::beforeDelayLoad;
