// The user's temporary folder.

#ifndef PLATFORM_TEMP_FOLDER_H_
#define PLATFORM_TEMP_FOLDER_H_

#include <string>

namespace korvel {
namespace platform {

// The temporary folder as the system reports it, ending with the path
// separator (ANSI on Windows); empty when the system gives none.
std::string temporaryFolder();

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_TEMP_FOLDER_H_
