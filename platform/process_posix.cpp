#include "platform/process.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/posix_support.h"
#include "platform/process_end.h"

extern char** environ;

namespace korvel {
namespace platform {

namespace {

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's file name of process `pid`: the target of
// /proc/<pid>/exe, else (for processes of other users) the first word of
// its command line, else its short name.
std::string executableName(const std::string& pid) {
  const std::string dir = "/proc/" + pid;
  char target[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof(target) - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    const char kDeleted[] = " (deleted)";
    const size_t deletedLength = sizeof(kDeleted) - 1;
    if (path.size() > deletedLength &&
        path.compare(path.size() - deletedLength, deletedLength, kDeleted) ==
            0) {
      path.resize(path.size() - deletedLength);
    }
    return baseName(path);
  }
  std::string text;
  if (posix::readFile(dir + "/cmdline", &text) && !text.empty() &&
      text[0] != '\0') {
    return baseName(std::string(text.c_str()));
  }
  if (posix::readFile(dir + "/comm", &text)) {
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  }
  return std::string();
}

// True for a process that has ended but was not yet reaped by its parent
// (a zombie): Windows snapshots do not list ended processes either.
bool hasEnded(const std::string& pid) {
  std::string stat;
  if (!posix::readFile("/proc/" + pid + "/stat", &stat))
    return true;
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size())
    return false;
  const char state = stat[paren + 2];
  return state == 'Z' || state == 'X';
}

bool isNumber(const char* text) {
  if (*text == '\0')
    return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9')
      return false;
  }
  return true;
}

}  // namespace

bool processSnapshot(std::vector<ProcessEntry>* processes) {
  processes->clear();
  const posix::ScopedDir proc(opendir("/proc"));
  if (!proc)
    return false;
  while (struct dirent* entry = readdir(proc.get())) {
    if (!isNumber(entry->d_name) || hasEnded(entry->d_name))
      continue;
    std::string name = executableName(entry->d_name);
    if (name.empty())
      continue;  // ended while being looked at
    processes->push_back(ProcessEntry{
        static_cast<ProcessId>(std::strtoul(entry->d_name, nullptr, 10)),
        posix::programText(name)});
  }
  return true;
}

bool terminateProcess(ProcessId id, uint32_t) {
  if (id == 0)
    return false;  // never a process group
  return kill(static_cast<pid_t>(id), SIGKILL) == 0;
}

ProcessId currentProcessId() {
  return static_cast<ProcessId>(getpid());
}

bool startProcess(const std::string& applicationPath,
                  const std::string& commandLine,
                  const std::string& workingFolder,
                  ProcessId* started) {
  // The child gets its arguments, program and folder as UTF-8, the system's
  // names and what a program reads as its command line; the line is
  // converted before it is split, so no second byte of a double-byte
  // character is taken for a quote or a backslash.
  const std::string program = posix::systemText(applicationPath);
  std::vector<std::string> args =
      splitCommandLine(posix::systemText(commandLine), true);
  if (args.empty())
    args.push_back(program);
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return false;
  bool ok = true;
  if (!workingFolder.empty()) {
    ok = posix_spawn_file_actions_addchdir_np(
             &actions, posix::systemText(workingFolder).c_str()) == 0;
  }
  // No handle inheritance: only the standard streams go to the child.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  pid_t pid = 0;
  ok = ok && posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                         environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (ok && started != nullptr)
    *started = static_cast<ProcessId>(pid);
  return ok;
}

namespace {

// The number in the first line of /proc/<id>/status that `format` (one
// %llu) reads; 0 when the process has no such file or line.
unsigned long long statusNumber(ProcessId id, const char* format) {
  // A system path, not a program one: the stream is opened as it is.
  const File status(
      std::fopen(("/proc/" + std::to_string(id) + "/status").c_str(), "r"));
  if (!status)
    return 0;
  char line[256];
  unsigned long long number = 0;
  while (std::fgets(line, sizeof(line), status.get()) != nullptr) {
    if (std::sscanf(line, format, &number) == 1)
      break;
  }
  return number;
}

}  // namespace

size_t processPeakResidentBytes(ProcessId id) {
  return static_cast<size_t>(statusNumber(id, "VmHWM: %llu kB")) * 1024;
}

size_t processThreadCount(ProcessId id) {
  // A zombie has no threads to read.
  return static_cast<size_t>(statusNumber(id, "Threads: %llu"));
}

bool waitForProcessExit(ProcessId id, unsigned timeoutMs, int* exitCode) {
  if (exitCode != nullptr)
    *exitCode = -1;
  if (id == 0)
    return false;
  const pid_t pid = static_cast<pid_t>(id);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t rc = waitpid(pid, &status, WNOHANG);
    if (rc == pid) {
      if (exitCode != nullptr) {
        if (WIFEXITED(status))
          *exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
          *exitCode = 128 + WTERMSIG(status);
      }
      return true;
    }
    if (rc < 0 && errno == ECHILD) {
      // Not a child of this process: watch it until it is gone.
      if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
      if (hasEnded(std::to_string(id)))
        return true;
    } else if (rc < 0 && errno != EINTR) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace platform
}  // namespace korvel

namespace korvel {
namespace platform {

namespace internal {

void endProcessNow(int exitCode) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(exitCode);
}

}  // namespace internal

}  // namespace platform
}  // namespace korvel
