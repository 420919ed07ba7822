// The system's own end of the process, behind exitProcess (process.h), which
// runs the exit hook first. Only the process sources include this.

#ifndef PLATFORM_PROCESS_END_H_
#define PLATFORM_PROCESS_END_H_

namespace korvel {
namespace platform {
namespace internal {

// Flushes standard output and error and ends the process with `exitCode`
// at once: ExitProcess on Windows, _exit on POSIX.
[[noreturn]] void endProcessNow(int exitCode);

}  // namespace internal
}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_PROCESS_END_H_
