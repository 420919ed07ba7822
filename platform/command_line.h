// Command lines: the process's own, and the splitting of a Windows command
// line into arguments.
//
// Splitting follows the system's splitter (CommandLineToArgvW) and the C
// runtime: blanks and tabs separate arguments outside double quotes; 2n
// backslashes before a quote give n backslashes and the quote opens or
// closes a quoted part; 2n+1 give n backslashes and a literal quote; other
// backslashes are literal; inside a quoted part "" is a literal quote. The
// program name, the first item of a whole command line, ends at the first
// blank or, when it starts with a quote, at the next quote, and knows no
// backslash rules. The POSIX stand-ins use it to turn the command lines the
// program builds into argument vectors, so a program started on POSIX sees
// the arguments a Windows process would.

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

// The arguments of `commandLine` by the rules above. With
// `startsWithProgram` the first item follows the program-name rule; without
// it the text is arguments only (as a shell link's arguments are).
std::vector<std::string> splitCommandLine(const std::string& commandLine,
                                          bool startsWithProgram);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_COMMAND_LINE_H_
