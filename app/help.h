// The -help of the installer: its switches and its exit codes, printed for
// whoever started it.

#ifndef APP_HELP_H_
#define APP_HELP_H_

#include <string>

namespace korvel {

// The text: the version, how to call the program `programName`, a line
// per switch and one per exit code (common/exit_codes.h), each wrapped to
// 79 columns. ASCII, lines ending in '\n'.
std::string helpText(const std::string& programName);

// Prints the help where the caller reads it (platform/console.h); where
// there is nothing to print to, shows it in a message box unless `silent`.
// Returns the exit code, 0.
int showHelp(bool silent);

}  // namespace korvel

#endif  // APP_HELP_H_
