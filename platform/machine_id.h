// The identifier the system keeps for its machine.
//
// On Windows it is a value of a key under HKEY_LOCAL_MACHINE, read in the
// 64-bit registry view (where the system keeps it also for 32-bit
// programs). The POSIX stand-in reads the same value from the registry
// stand-in (registry.h) when it holds one there, so tests can set it, and
// otherwise derives it from the system's machine id (/etc/machine-id, or
// D-Bus's /var/lib/dbus/machine-id) in the same lower-case GUID form
// (8-4-4-4-12 hexadecimal digits) that Windows uses.

#ifndef PLATFORM_MACHINE_ID_H_
#define PLATFORM_MACHINE_ID_H_

#include <cstddef>
#include <string>

namespace korvel {
namespace platform {

// Reads value `valueName` of HKEY_LOCAL_MACHINE key `keyPath` (64-bit view)
// into `buffer` of `size` bytes; the text always ends in a NUL inside the
// buffer, so a value of `size` bytes or more does not fit and fails. False
// when the key or value cannot be read (the buffer is then unspecified).
bool readMachineIdentifier(const std::string& keyPath,
                           const std::string& valueName,
                           char* buffer,
                           size_t size);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_MACHINE_ID_H_
