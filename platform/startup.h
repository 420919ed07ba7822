// What the process sets up for itself before its first window: the COM
// apartment of the UI thread, and the check that a library the user
// interface needs can be loaded.

#ifndef PLATFORM_STARTUP_H_
#define PLATFORM_STARTUP_H_

#include <string>

namespace korvel {
namespace platform {

// Initialises COM for the calling thread in the apartment model. False when
// the system refuses (a failing result). POSIX has no COM: always true.
bool initComApartment();

// Ends the calling thread's use of COM (after a successful
// initComApartment). Nothing on POSIX.
void uninitCom();

// Loads the library `fileName` (the system's search order) and keeps it
// loaded. False when it cannot be loaded. On POSIX the name is a shared
// object's name for dlopen.
bool loadRequiredLibrary(const std::string& fileName);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_STARTUP_H_
