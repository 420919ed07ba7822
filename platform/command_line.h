// The process's own command line.

#ifndef PLATFORM_COMMAND_LINE_H_
#define PLATFORM_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace korvel {
namespace platform {

// The process's command line split into arguments by the system's rules
// (the first is the program). Windows reads the wide command line and splits
// it with CommandLineToArgvW; POSIX reads /proc/self/cmdline as UTF-8. An
// empty list when the command line cannot be read or split.
std::vector<std::wstring> commandLineArguments();

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_COMMAND_LINE_H_
