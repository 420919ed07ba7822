// The Windows registry: keys of the three hives the program uses, opened in
// a chosen registry view, holding typed values whose bytes are kept exactly.
//
// On Windows this is the system registry through its ANSI functions. The
// POSIX stand-in keeps the registry in files below a root folder, taken from
// the environment variable KORVEL_REGISTRY_ROOT, by default
// $XDG_STATE_HOME/korvel/registry (~/.local/state/korvel/registry). Each key
// is a folder (names compared without regard to ASCII case, like Windows);
// its values live in one file that is replaced atomically on every write,
// under a lock file, so writers in several threads and processes never lose
// each other's values. As on 64-bit Windows, the 32-bit view of
// HKEY_LOCAL_MACHINE\SOFTWARE is the separate branch
// HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node; every other key is shared by
// both views, and the native view of the POSIX build is the 64-bit one.

#ifndef PLATFORM_REGISTRY_H_
#define PLATFORM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <string>

namespace korvel {
namespace platform {

// The hives (root keys) the program uses.
enum class RegistryHive { kClassesRoot, kCurrentUser, kLocalMachine };

// Which registry view a key is opened in. kNative is the view of the running
// program (the 32-bit one for the shipped 32-bit executable).
enum class RegistryView { kNative, k32Bit, k64Bit };

// Access rights asked for when opening or creating a key.
inline constexpr unsigned kRegistryRead = 1;
inline constexpr unsigned kRegistryWrite = 2;

// Value types, numbered as Windows numbers them (REG_SZ is 1, ...).
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// Outcome of a registry operation.
enum class RegistryStatus {
  kOk,
  kNotFound,      // the key or value does not exist
  kMoreData,      // the value does not fit the offered buffer
  kAccessDenied,  // the key was not opened for this, or the system refused
  kInvalid,       // a malformed key path or argument
  kFailed,        // any other failure (I/O, a damaged store, a deleted key)
};

// An open registry key. Move-only; the key is closed on destruction.
class RegistryKey {
 public:
  RegistryKey();
  ~RegistryKey();
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens an existing key `path` (components separated by '\\'; empty for
  // the hive itself) with `access` (kRegistryRead and/or kRegistryWrite).
  // A key that was open before is closed first. kNotFound when the key does
  // not exist.
  RegistryStatus open(RegistryHive hive,
                      const std::string& path,
                      unsigned access,
                      RegistryView view);

  // Opens `path`, creating it and any missing parent keys first (a
  // non-volatile key with default security).
  RegistryStatus create(RegistryHive hive,
                        const std::string& path,
                        unsigned access,
                        RegistryView view);

  bool isOpen() const;
  void close();

  // Reads value `name` (null or "" for the key's default value), as
  // RegQueryValueEx does: `*size` holds the buffer's size in bytes and
  // receives the value's size. With a null `data` only the size is given.
  // A value larger than the buffer gives kMoreData with the needed size in
  // `*size` and the buffer left as it was. `type` may be null.
  RegistryStatus queryValue(const char* name,
                            uint32_t* type,
                            void* data,
                            uint32_t* size) const;

  // Writes value `name` (null or "" for the default value) with `type` and
  // exactly the `size` bytes at `data`, replacing an existing value.
  RegistryStatus setValue(const char* name,
                          uint32_t type,
                          const void* data,
                          uint32_t size);

  // Removes value `name`; kNotFound when there is none.
  RegistryStatus deleteValue(const char* name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Deletes key `path` with all its values and sub-keys. kNotFound when it
// does not exist. The uninstaller removes the product's keys with it; tests
// clean up with it.
RegistryStatus deleteRegistryTree(RegistryHive hive,
                                  const std::string& path,
                                  RegistryView view);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_REGISTRY_H_
