#include "platform/instance_lock.h"

#include <windows.h>

namespace korvel {
namespace platform {

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() {
  if (handle_ != nullptr)
    CloseHandle(static_cast<HANDLE>(handle_));
}

bool InstanceLock::create(const std::string& name) {
  if (handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
  alreadyExists_ = false;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr)
    return false;
  alreadyExists_ = GetLastError() == ERROR_ALREADY_EXISTS;
  handle_ = mutex;
  return true;
}

}  // namespace platform
}  // namespace korvel
