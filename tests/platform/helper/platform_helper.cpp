// A small program that the platform tests start to play another process:
//
//   sleep <ms>                      sleeps, then exits with 0
//   exit <code>                     exits with <code> at once
//   args <file>                     writes its arguments and working folder
//   self <file>                     writes its own path as the platform
//                                   layer gives it (modulePath)
//   (no arguments)                  the same, to the file named by the
//                                   environment variable KORVEL_HELPER_ARGS
//   lock <name> <file>              takes the instance lock <name>, writes
//                                   "first" or "exists" (or "failed"); the
//                                   first holder keeps it for 60 s
//   window <class> <file> [ignore]  opens a window of <class>, writes
//                                   <file>.ready; ignores the first
//                                   [ignore] copy-data requests (reply 0),
//                                   then writes the bytes of the next to
//                                   <file> and its parameters to
//                                   <file>.meta, replies 1 and exits
//   session <class> <file>          opens a hidden window of <class>, writes
//                                   <file> and stays until its standard
//                                   input ends (see scripts/wine-ctest.sh)
//
// Files are written through a rename, so a test that sees one sees all of
// it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/module.h"
#include "platform/window_link.h"
#include "platform_test_support.h"

namespace {

using korvel::test::writeFileBytes;

int writeArgs(const std::string& file, int argc, char** argv) {
  std::string text = std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i)
    text += std::string(argv[i]) + "\n";
  text += "cwd=" + std::filesystem::current_path().string() + "\n";
  return writeFileBytes(file, text) ? 0 : 2;
}

int writeOwnPath(const std::string& file) {
  const std::string path =
      korvel::platform::modulePath(korvel::platform::moduleContaining(
          reinterpret_cast<const void*>(&writeOwnPath)));
  return writeFileBytes(file, path) ? 0 : 2;
}

int runLock(const std::string& name, const std::string& file) {
  korvel::platform::InstanceLock lock;
  if (!lock.create(name)) {
    writeFileBytes(file, "failed");
    return 2;
  }
  if (lock.alreadyExists()) {
    writeFileBytes(file, "exists");
    return 0;
  }
  writeFileBytes(file, "first");
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

int runWindow(const std::string& className,
              const std::string& file,
              int ignore) {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  int ignored = 0;
  korvel::platform::WindowEndpoint window;
  const bool opened = window.open(
      className,
      [&](const korvel::platform::WindowEndpoint::CopyData& data) -> intptr_t {
        if (ignored < ignore) {
          ++ignored;
          return 0;
        }
        writeFileBytes(file, data.bytes);
        writeFileBytes(file + ".meta",
                       "wparam=" + std::to_string(data.wParam) +
                           " tag=" + std::to_string(data.tag) +
                           " size=" + std::to_string(data.bytes.size()) +
                           " ignored=" + std::to_string(ignored) + "\n");
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        done.notify_all();
        return 1;
      },
      nullptr);
  if (!opened)
    return 2;
  writeFileBytes(file + ".ready", "ready");
  std::unique_lock<std::mutex> guard(lock);
  done.wait_for(guard, std::chrono::seconds(60), [&] { return finished; });
  guard.unlock();
  window.close();
  return finished ? 0 : 3;
}

// Under Wine the first window of a prefix (or a COM apartment's hidden
// window) starts the desktop process, which inherits the standard streams
// of the process that needed it and runs on while any process of the
// prefix does. A test runner starts this before its tests, with its
// streams away from its own pipes, so the desktop is this process's and
// stays up until the run ends.
int runSession(const std::string& className, const std::string& file) {
  korvel::platform::WindowEndpoint window;
  if (!window.open(className, nullptr, nullptr))
    return 2;
  if (!writeFileBytes(file, "ready"))
    return 2;
  std::cin.ignore(std::numeric_limits<std::streamsize>::max());
  window.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "exit" && argc > 2)
    return std::atoi(argv[2]);
  if (mode == "args" && argc > 2)
    return writeArgs(argv[2], argc, argv);
  if (mode == "self" && argc > 2)
    return writeOwnPath(argv[2]);
  if (argc == 1) {
    const char* file = std::getenv("KORVEL_HELPER_ARGS");
    if (file != nullptr && *file != '\0')
      return writeArgs(file, argc, argv);
  }
  if (mode == "lock" && argc > 3)
    return runLock(argv[2], argv[3]);
  if (mode == "window" && argc > 3)
    return runWindow(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 0);
  if (mode == "session" && argc > 3)
    return runSession(argv[2], argv[3]);
  std::fprintf(stderr, "platform_helper: unknown mode\n");
  return 64;
}
