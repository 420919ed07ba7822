#include "platform/process.h"

#include <windows.h>

#include <tlhelp32.h>

namespace korvel {
namespace platform {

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
  CloseHandle(info.hProcess);
  return true;
}

}  // namespace platform
}  // namespace korvel
