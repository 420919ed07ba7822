// The one owner of a system resource held by a plain handle: an open file,
// a descriptor, a folder listing, a process or thread handle, a registry
// key, a WinHTTP session. The handle is closed in one place, the owner's
// destructor, or close() where the caller must learn whether closing
// succeeded; so no path out of a function leaves it open, and nothing
// closes a resource by hand.
//
// Each kind of resource names its owner with its own traits:
//   file_system.h        File (a C stream)
//   posix_support.h      ScopedFd, ScopedDir (POSIX stand-ins only)
//   scoped_handle_win.h  ScopedHandle, ScopedFindHandle, ScopedRegKey,
//                        ScopedInternetHandle, ScopedLocalMemory (Windows
//                        implementation files only)
// Traits give the handle type, the value an empty owner holds, the test for
// a handle that is there, and how one is closed:
//   struct Traits {
//     using Handle = ...;
//     static Handle invalid();
//     static bool isValid(Handle handle);
//     static bool close(Handle handle);  // true when the system says so
//   };

#ifndef PLATFORM_SCOPED_GENERIC_H_
#define PLATFORM_SCOPED_GENERIC_H_

namespace korvel {
namespace platform {

template <typename Traits>
class ScopedGeneric {
 public:
  using Handle = typename Traits::Handle;

  ScopedGeneric() = default;
  // Takes over `handle` (which may be invalid).
  explicit ScopedGeneric(Handle handle) : handle_(handle) {}
  ScopedGeneric(ScopedGeneric&& other) noexcept : handle_(other.release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;
  // Closes the handle; whether that succeeded is not known here, so an owner
  // that must know calls close() first.
  ~ScopedGeneric() { reset(); }

  Handle get() const { return handle_; }
  bool isOpen() const { return Traits::isValid(handle_); }
  explicit operator bool() const { return isOpen(); }

  // Closes the handle held, if any, and takes over `handle`.
  void reset(Handle handle = Traits::invalid()) {
    const Handle old = handle_;
    handle_ = handle;
    if (Traits::isValid(old) && old != handle)
      Traits::close(old);
  }

  // Closes the handle now. False when none was held or when the system
  // reports that closing failed (for a file written through a buffer: the
  // last bytes did not reach it).
  [[nodiscard]] bool close() { return isOpen() && Traits::close(release()); }

  // Gives up ownership without closing.
  Handle release() {
    const Handle handle = handle_;
    handle_ = Traits::invalid();
    return handle;
  }

 private:
  Handle handle_ = Traits::invalid();
};

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_SCOPED_GENERIC_H_
