// The debug console: a console window for a GUI process, with standard
// output and input reopened on it so that the diagnostic lines show.
//
// On Windows, AllocConsole and the C runtime's freopen on the console's
// devices. A POSIX process already writes its standard output wherever it
// was started from (a terminal or a file), which is its console: there is
// nothing to create, and the streams are left as they are.

#ifndef PLATFORM_CONSOLE_H_
#define PLATFORM_CONSOLE_H_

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

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_CONSOLE_H_
