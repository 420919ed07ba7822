#include "platform/module.h"

#include <windows.h>

#include <vector>

namespace korvel {
namespace platform {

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

}  // namespace platform
}  // namespace korvel
