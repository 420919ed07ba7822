#include "platform/process.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "platform/process_end.h"
#include "platform/scoped_handle_win.h"

namespace korvel {
namespace platform {

namespace {

// Handles of the processes this one started, kept until they are waited
// for, so their exit codes stay readable after they end.
std::mutex startedLock;
std::map<ProcessId, ScopedHandle>& startedProcesses() {
  static std::map<ProcessId, ScopedHandle> handles;
  return handles;
}

// A snapshot of the running processes; empty when the system gives none.
ScopedHandle processesSnapshot() {
  return ScopedHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
}

// The handle kept for process `id` when this process started it, else
// null. It stays owned by the table.
HANDLE startedProcess(ProcessId id) {
  std::lock_guard<std::mutex> guard(startedLock);
  const auto it = startedProcesses().find(id);
  return it != startedProcesses().end() ? it->second.get() : nullptr;
}

}  // namespace

bool processSnapshot(std::vector<ProcessEntry>* processes) {
  processes->clear();
  const ScopedHandle snapshot = processesSnapshot();
  if (!snapshot)
    return false;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot.get(), &entry); more;
       more = Process32Next(snapshot.get(), &entry)) {
    processes->push_back(ProcessEntry{entry.th32ProcessID, entry.szExeFile});
  }
  return true;
}

bool terminateProcess(ProcessId id, uint32_t exitCode) {
  const ScopedHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, id));
  if (!process)
    return false;
  return TerminateProcess(process.get(), exitCode) != FALSE;
}

ProcessId currentProcessId() {
  return GetCurrentProcessId();
}

bool startProcess(const std::string& applicationPath,
                  const std::string& commandLine,
                  const std::string& workingFolder,
                  ProcessId* started) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  // CreateProcessA may write into the command line, so it gets a copy.
  std::string line = commandLine;
  BOOL ok = CreateProcessA(
      applicationPath.c_str(), line.empty() ? nullptr : &line[0], nullptr,
      nullptr, FALSE, 0, nullptr,
      workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info);
  if (!ok)
    return false;
  // The thread's handle is not needed; the process's is kept until the
  // process is waited for.
  const ScopedHandle thread(info.hThread);
  ScopedHandle process(info.hProcess);
  if (started != nullptr)
    *started = info.dwProcessId;
  {
    std::lock_guard<std::mutex> guard(startedLock);
    // Closes the handle of an older process whose id was reused.
    startedProcesses()[info.dwProcessId] = std::move(process);
  }
  return true;
}

size_t processPeakResidentBytes(ProcessId id) {
  HANDLE process = startedProcess(id);
  ScopedHandle opened;
  if (process == nullptr) {
    opened.reset(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    if (!opened)
      return 0;
    process = opened.get();
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  const BOOL ok = K32GetProcessMemoryInfo(process, &counters, sizeof(counters));
  return ok ? counters.PeakWorkingSetSize : 0;
}

size_t processThreadCount(ProcessId id) {
  const ScopedHandle snapshot = processesSnapshot();
  if (!snapshot)
    return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot.get(), &entry); more;
       more = Process32Next(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == id)
      return entry.cntThreads;
  }
  return 0;
}

bool waitForProcessExit(ProcessId id, unsigned timeoutMs, int* exitCode) {
  if (exitCode != nullptr)
    *exitCode = -1;
  HANDLE process = startedProcess(id);
  ScopedHandle opened;
  if (process == nullptr) {
    opened.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                             FALSE, id));
    if (!opened)
      return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    process = opened.get();
  }
  const DWORD rc = WaitForSingleObject(process, timeoutMs);
  if (rc != WAIT_OBJECT_0)
    return false;
  DWORD code = 0;
  if (exitCode != nullptr && GetExitCodeProcess(process, &code))
    *exitCode = static_cast<int>(code);
  if (!opened) {
    // A process this one started: its handle is no longer needed.
    std::lock_guard<std::mutex> guard(startedLock);
    startedProcesses().erase(id);
  }
  return true;
}

}  // namespace platform
}  // namespace korvel

namespace korvel {
namespace platform {

namespace internal {

void endProcessNow(int exitCode) {
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace internal

}  // namespace platform
}  // namespace korvel
