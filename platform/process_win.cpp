#include "platform/process.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace korvel {
namespace platform {

namespace {

// Handles of the processes this one started, kept until they are waited
// for, so their exit codes stay readable after they end.
std::mutex startedLock;
std::map<ProcessId, HANDLE>& startedProcesses() {
  static std::map<ProcessId, HANDLE> handles;
  return handles;
}

}  // namespace

bool processSnapshot(std::vector<ProcessEntry>* processes) {
  processes->clear();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return false;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot, &entry); more;
       more = Process32Next(snapshot, &entry)) {
    processes->push_back(ProcessEntry{entry.th32ProcessID, entry.szExeFile});
  }
  CloseHandle(snapshot);
  return true;
}

bool terminateProcess(ProcessId id, uint32_t exitCode) {
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, id);
  if (process == nullptr)
    return false;
  BOOL ok = TerminateProcess(process, exitCode);
  CloseHandle(process);
  return ok != FALSE;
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
  if (started != nullptr)
    *started = info.dwProcessId;
  CloseHandle(info.hThread);
  {
    std::lock_guard<std::mutex> guard(startedLock);
    HANDLE& slot = startedProcesses()[info.dwProcessId];
    if (slot != nullptr)
      CloseHandle(slot);  // an older process whose id was reused
    slot = info.hProcess;
  }
  return true;
}

size_t processPeakResidentBytes(ProcessId id) {
  HANDLE process = nullptr;
  {
    std::lock_guard<std::mutex> guard(startedLock);
    auto it = startedProcesses().find(id);
    if (it != startedProcesses().end())
      process = it->second;
  }
  const bool owned = process == nullptr;
  if (owned) {
    process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                          id);
    if (process == nullptr)
      return 0;
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  const BOOL ok =
      K32GetProcessMemoryInfo(process, &counters, sizeof(counters));
  if (owned)
    CloseHandle(process);
  return ok ? counters.PeakWorkingSetSize : 0;
}

size_t processThreadCount(ProcessId id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  size_t threads = 0;
  for (BOOL more = Process32First(snapshot, &entry); more;
       more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == id) {
      threads = entry.cntThreads;
      break;
    }
  }
  CloseHandle(snapshot);
  return threads;
}

bool waitForProcessExit(ProcessId id, unsigned timeoutMs, int* exitCode) {
  if (exitCode != nullptr)
    *exitCode = -1;
  HANDLE process = nullptr;
  bool owned = false;
  {
    std::lock_guard<std::mutex> guard(startedLock);
    auto it = startedProcesses().find(id);
    if (it != startedProcesses().end())
      process = it->second;
  }
  if (process == nullptr) {
    process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr)
      return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    owned = true;
  }
  const DWORD rc = WaitForSingleObject(process, timeoutMs);
  if (rc != WAIT_OBJECT_0) {
    if (owned)
      CloseHandle(process);
    return false;
  }
  DWORD code = 0;
  if (exitCode != nullptr && GetExitCodeProcess(process, &code))
    *exitCode = static_cast<int>(code);
  if (owned) {
    CloseHandle(process);
  } else {
    std::lock_guard<std::mutex> guard(startedLock);
    startedProcesses().erase(id);
    CloseHandle(process);
  }
  return true;
}

}  // namespace platform
}  // namespace korvel

namespace korvel {
namespace platform {

void exitProcess(int exitCode) {
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace platform
}  // namespace korvel
