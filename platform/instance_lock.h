// A named, system-wide lock that tells a second running copy of the program
// that a first one exists (the single-instance test at start-up).
//
// On Windows it is a named mutex, which exists while any process holds a
// handle to it. The POSIX stand-in does the same with advisory locks on the
// file "mutex-<name>.lock" in the runtime folder (posix_support.h:
// $KORVEL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/korvel, else
// /tmp/korvel-<uid>): every holder keeps a shared lock, which ends with the
// holder, even when it crashes.

#ifndef PLATFORM_INSTANCE_LOCK_H_
#define PLATFORM_INSTANCE_LOCK_H_

#include <memory>
#include <string>

namespace korvel {
namespace platform {

class InstanceLock {
 public:
  InstanceLock();
  // Lets the lock go (the program keeps its lock until the process ends).
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Creates the lock `name` (not initially owned, no security attributes)
  // or opens the one that exists. Returns false only when neither is
  // possible; then alreadyExists() is false.
  bool create(const std::string& name);

  // True when another holder, in this process or another, had the lock
  // before create() ran.
  bool alreadyExists() const { return alreadyExists_; }

 private:
  // The mutex handle on Windows, the locked file on POSIX.
  struct Holder;
  std::unique_ptr<Holder> holder_;
  bool alreadyExists_ = false;
};

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_INSTANCE_LOCK_H_
