// Processes: a snapshot of the running ones by executable file name, their
// termination, and the start of a new program with a working folder.
//
// On Windows: Toolhelp snapshots, TerminateProcess and CreateProcessA. The
// POSIX stand-in reads /proc for the snapshot, terminates with SIGKILL (as
// unconditional as TerminateProcess; a killed process has no exit code of
// its own) and starts programs with posix_spawn, splitting the Windows
// command line by the rules of platform/command_line.h. Names and paths are
// ANSI on both targets; the POSIX stand-in converts them from and to the
// system's UTF-8.

#ifndef PLATFORM_PROCESS_H_
#define PLATFORM_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel {
namespace platform {

using ProcessId = uint32_t;

struct ProcessEntry {
  ProcessId id = 0;
  // The file name of the process's executable, without its folder.
  std::string exeName;
};

// Every running process (that this user may see) with its executable file
// name. False when no snapshot can be taken.
bool processSnapshot(std::vector<ProcessEntry>* processes);

// Ends process `id` at once with `exitCode` (ignored on POSIX). False when
// it cannot be opened or terminated.
bool terminateProcess(ProcessId id, uint32_t exitCode);

// The id of the calling process.
ProcessId currentProcessId();

// Starts `applicationPath` with the command line `commandLine` (the whole
// line, program name included; empty for just the program), in
// `workingFolder` (empty: the caller's), with the caller's environment,
// inheriting no handles, its window shown normally. Does not wait for it
// (waitForProcessExit can). True when the process was created; its id goes
// to `*started` when `started` is not null.
bool startProcess(const std::string& applicationPath,
                  const std::string& commandLine,
                  const std::string& workingFolder,
                  ProcessId* started);

// The most memory process `id` has held resident at once so far, in bytes
// (its peak working set on Windows); 0 when it cannot be read (on POSIX
// once the process has ended).
size_t processPeakResidentBytes(ProcessId id);

// The number of threads process `id` has now; 0 when it cannot be read (it
// has ended, or there is no such process).
size_t processThreadCount(ProcessId id);

// Waits at most `timeoutMs` milliseconds for process `id` to end. True when
// it has ended; its exit code goes to `*exitCode` when known (a process
// started by startProcess and not waited for yet; on POSIX 128 + the signal
// number for a process ended by a signal), -1 when not.
bool waitForProcessExit(ProcessId id, unsigned timeoutMs, int* exitCode);

// Ends the calling process at once with `exitCode`, after the exit hook
// (setExitHook) and after flushing standard output and error. Other threads
// are stopped where they are and no static destructors run (ExitProcess;
// _exit on POSIX), so worker threads still in flight cannot trip over
// objects being destroyed. The first call wins: a second thread that calls
// it meanwhile waits there until the process has ended with the first
// call's code.
[[noreturn]] void exitProcess(int exitCode);

// What exitProcess runs first, on the thread that ends the process, with
// the code the process ends with: the last word of something that must
// hear of every ending. It must return within a bounded time and must not
// call exitProcess. Null removes it.
using ExitHook = void (*)(int exitCode);
void setExitHook(ExitHook hook);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_PROCESS_H_
