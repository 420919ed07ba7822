#include "platform/system_info.h"

#include <windows.h>

#include <vector>

namespace korvel {
namespace platform {

namespace {

// RtlGetVersion fills an OSVERSIONINFOW (or the larger EX form) and returns
// an NTSTATUS, 0 on success.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

bool osVersion(OsVersion* version) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr)
    return false;
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtlGetVersion == nullptr)
    return false;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);  // 276 bytes
  if (rtlGetVersion(&info) != 0)
    return false;
  version->major = info.dwMajorVersion;
  version->minor = info.dwMinorVersion;
  version->build = info.dwBuildNumber;
  return true;
}

bool fileVersion(const std::string& path, FileVersion* version) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0)
    return false;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()))
    return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed),
                      &length) ||
      fixed == nullptr || length == 0) {
    return false;
  }
  version->mostSignificant = fixed->dwFileVersionMS;
  version->leastSignificant = fixed->dwFileVersionLS;
  return true;
}

}  // namespace platform
}  // namespace korvel
