// What the process sets up for itself before its first window: the COM
// apartment of the UI thread, and the check that a library the user
// interface needs can be loaded.

#ifndef PLATFORM_STARTUP_H_
#define PLATFORM_STARTUP_H_

#include <string>

namespace korvel {
namespace platform {

// COM for the calling thread in the apartment model, for as long as the
// object lives: initialised by the constructor and, where that succeeded,
// released by the destructor, so every initialisation has its release. A
// thread that already uses COM in the other model keeps it (initialised()
// is then false and nothing is released). POSIX has no COM: always
// initialised. Objects made through COM must be gone before this one.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  bool initialised() const { return initialised_; }

 private:
  bool initialised_;
};

// Loads the system library `fileName` from the system folder only
// (loadSystemLibrary, platform/module.h) and keeps it loaded. False when it
// cannot be loaded. On POSIX the name is a shared object's name for dlopen.
bool loadRequiredLibrary(const std::string& fileName);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_STARTUP_H_
