/*
 * Implements the lock as a named mutex whose handle the Holder keeps open until the next create()
 * or destruction.
 */
#include "platform/instance_lock.h"

#include <windows.h>

#include <utility>

#include "platform/scoped_handle_win.h"

namespace korvel {
namespace platform {

struct InstanceLock::Holder {
  ScopedHandle mutex;
};

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() = default;

bool InstanceLock::create(const std::string& name) {
  holder_.reset();
  alreadyExists_ = false;
  ScopedHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
  if (!mutex)
    return false;
  // CreateMutexA also succeeds on an existing mutex, so only the last error, read before another
  // call replaces it, tells the two apart.
  alreadyExists_ = GetLastError() == ERROR_ALREADY_EXISTS;
  holder_.reset(new Holder{std::move(mutex)});
  return true;
}

}  // namespace platform
}  // namespace korvel
