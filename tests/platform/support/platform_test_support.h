// Helpers for tests that touch the platform services: temporary folders, a
// sandbox that points the POSIX stand-ins at fresh folders (and gives each
// test its own registry keys and names on Windows), and the helper program
// that plays another process (helper/platform_helper.cpp).

#ifndef TESTS_PLATFORM_SUPPORT_PLATFORM_TEST_SUPPORT_H_
#define TESTS_PLATFORM_SUPPORT_PLATFORM_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "platform/process.h"

namespace korvel {
namespace test {

// A text unique to this process and call, for folder, key and class names.
std::string uniqueName(const std::string& stem);

// A fresh folder under the system's temporary folder, removed with all its
// contents on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& stem);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path, without a trailing separator.
  const std::string& path() const { return path_; }
  // path() + separator + `name`.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Sets an environment variable for a scope and restores it afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::string previous_;
};

// Everything a test needs to leave no trace and meet no other test:
// - POSIX: a fresh registry root, runtime folder, desktop and Program
//   Files folder (environment variables the helpers inherit);
// - both: a registry key prefix of its own, "Software\KorvelTests\<unique>",
//   deleted in every hive and view on destruction.
class PlatformSandbox {
 public:
  PlatformSandbox();
  ~PlatformSandbox();

  const TempDir& dir() const { return dir_; }
  // "Software\KorvelTests\<unique>" (plus "\" + `sub` when given).
  std::string key(const std::string& sub = std::string()) const;
  // The desktop folder links go to (POSIX: a folder in the sandbox).
  std::string desktop() const;

 private:
  TempDir dir_;
  std::string keyPrefix_;
  ScopedEnvironment registryRoot_;
  ScopedEnvironment runtimeDir_;
  ScopedEnvironment desktopDir_;
  ScopedEnvironment programFiles_;
};

// The helper program beside the test executable.
std::string helperPath();

// Copies the helper program to `destination`. False on failure.
bool copyHelper(const std::string& destination);

// `arg` quoted for a Windows command line when it needs it.
std::string quoteArgument(const std::string& arg);

// Starts `program` (by default the helper) with `args`; 0 on failure.
platform::ProcessId startHelper(const std::vector<std::string>& args,
                                const std::string& program = helperPath(),
                                const std::string& workingFolder = "");

// Ends a started helper, if it still runs, when the scope ends (so a
// failed test leaves no process behind).
class ProcessGuard {
 public:
  explicit ProcessGuard(platform::ProcessId id) : id_(id) {}
  ~ProcessGuard();
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;

 private:
  platform::ProcessId id_;
};

// Waits until `path` exists and can be opened for reading, for at most
// `timeoutMs`.
bool waitForFile(const std::string& path, int timeoutMs);

// The whole content of a file; empty when it cannot be read.
std::string readFileBytes(const std::string& path);

// Writes a file through a temporary name and a rename, so a reader never
// sees half of it.
bool writeFileBytes(const std::string& path, const std::string& bytes);

}  // namespace test
}  // namespace korvel

#endif  // TESTS_PLATFORM_SUPPORT_PLATFORM_TEST_SUPPORT_H_
