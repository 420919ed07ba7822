// The debug console: a console window for a GUI process, with standard
// output and input reopened on it so that the diagnostic lines show.
//
// On Windows, AllocConsole and the C runtime's freopen on the console's
// devices. A POSIX process already writes its standard output wherever it
// was started from (a terminal or a file), which is its console: there is
// nothing to create, and the streams are left as they are.
//
// A tool that needs a secret from its user (the packaging tool's key
// password) reads it here with the terminal's echo off.

#ifndef PLATFORM_CONSOLE_H_
#define PLATFORM_CONSOLE_H_

#include <string>

namespace korvel {
namespace platform {

// Creates a console for the process; when that succeeds, reopens standard
// output as `outputDevice` with `outputMode` and standard input as
// `inputDevice` with `inputMode`. False when no console could be created
// (for example because the process already has one); then nothing changes.
bool openConsole(const char* outputDevice,
                 const char* outputMode,
                 const char* inputDevice,
                 const char* inputMode);

// Writes `text` (UTF-8, lines ending in '\n') where whoever started the
// program reads it: its standard output when it has one (a terminal, or a
// file or pipe it was redirected to); else, on Windows, whose GUI programs
// start without one, the console of the process that started it
// (AttachConsole(ATTACH_PARENT_PROCESS)), which is let go again afterwards.
// On Windows lines end in "\r\n" in a file or pipe. False when there is
// neither, or the write fails.
bool writeToCallerConsole(const std::string& text);

// Asks for a password on the terminal that standard input is: writes
// `prompt` to standard error and reads one line without echoing it (the
// line break not included). False, with nothing read, when standard input
// is not a terminal or cannot be read.
bool readPasswordFromTerminal(const char* prompt, std::string* password);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_CONSOLE_H_
