/*
 * Gives platform tests surroundings of their own and runs the helper program in them. uniqueName
 * supplies the names for temporary folders and registry prefixes; PlatformSandbox combines both
 * with environment variables that are restored when it goes. startHelper builds a quoted command
 * line and returns a process id, which a ProcessGuard can hold to end the process with the scope.
 * waitForFile and writeFileBytes suit an exchange of files between processes, one waiting for a
 * path that the other renames into place.
 */
#include "platform_test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/environment.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace korvel {
namespace test {

namespace fs = std::filesystem;

namespace {

// Looks up the module by the address of helperPath, so the folder is that of the binary containing
// this code. Without a separator in the path the result is empty.
std::string ownFolder() {
  const std::string path = platform::modulePath(
      platform::moduleContaining(reinterpret_cast<const void*>(&helperPath)));
  const size_t slash = path.find_last_of(platform::kPathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string uniqueName(const std::string& stem) {
  static std::atomic<unsigned> counter{0};
  // Drawn once per process, it tells apart two processes that were given the same id at different
  // times; the counter tells calls apart. A name looks like "t-4120-3fa9c1-0".
  static const unsigned long long salt = std::random_device{}();
  std::ostringstream out;
  out << stem << '-' << platform::currentProcessId() << '-' << std::hex
      << (salt & 0xFFFFFF) << '-' << std::dec << counter++;
  return out.str();
}

TempDir::TempDir(const std::string& stem) {
  const fs::path dir = fs::temp_directory_path() / uniqueName(stem);
  fs::create_directories(dir);
  path_ = dir.string();
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failure here and does not throw it out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + platform::kPathSeparator + name;
}

ScopedEnvironment::ScopedEnvironment(const std::string& name,
                                     const std::string& value)
    : name_(name), previous_(platform::environmentVariable(name)) {
  // The old value was already saved in the initialiser list, before this line replaces it.
  platform::setEnvironmentVariable(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  platform::setEnvironmentVariable(name_, previous_);
}

// dir_ is declared first because the members after it build their paths from it. Destruction runs
// the other way, so the variables are restored before the folder is removed.
PlatformSandbox::PlatformSandbox()
    : dir_("korvel-sandbox"),
      keyPrefix_("Software\\KorvelTests\\" + uniqueName("t")),
      registryRoot_("KORVEL_REGISTRY_ROOT", dir_.file("registry")),
      runtimeDir_("KORVEL_RUNTIME_DIR", dir_.file("run")),
      desktopDir_("KORVEL_DESKTOP_DIR", dir_.file("Desktop")),
      programFiles_("KORVEL_PROGRAM_FILES", dir_.file("Program Files")) {
  fs::create_directories(dir_.file("Desktop"));
  fs::create_directories(dir_.file("Program Files"));
}

PlatformSandbox::~PlatformSandbox() {
  using platform::RegistryHive;
  using platform::RegistryView;
  // The destructor's body runs before the members go, so the registry root still points into the
  // sandbox. Results are ignored because most tests leave some of these hives untouched.
  for (RegistryHive hive :
       {RegistryHive::kCurrentUser, RegistryHive::kLocalMachine,
        RegistryHive::kClassesRoot}) {
    for (RegistryView view : {RegistryView::k32Bit, RegistryView::k64Bit})
      platform::deleteRegistryTree(hive, keyPrefix_, view);
  }
}

std::string PlatformSandbox::key(const std::string& sub) const {
  return sub.empty() ? keyPrefix_ : keyPrefix_ + "\\" + sub;
}

std::string PlatformSandbox::desktop() const {
  return dir_.file("Desktop");
}

std::string helperPath() {
  return ownFolder() + platform::kPathSeparator + KORVEL_HELPER_FILE_NAME;
}

bool copyHelper(const std::string& destination) {
  std::error_code error;
  fs::copy_file(helperPath(), destination, fs::copy_options::overwrite_existing,
                error);
  return !error;
}

std::string quoteArgument(const std::string& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
    return arg;
  std::string out = "\"";
  // Counts a run of backslashes until the next character shows how to write them.
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Before a quote the run is doubled and one more backslash escapes the quote, so one backslash
    // and a quote become three and a quote. Before other characters the run stays as it is.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out.push_back(c);
  }
  // A run at the end stands before the closing quote, so it is doubled to keep that quote from
  // being escaped.
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

platform::ProcessId startHelper(const std::vector<std::string>& args,
                                const std::string& program,
                                const std::string& workingFolder) {
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& arg : args)
    commandLine += " " + quoteArgument(arg);
  // Under Wine with two test processes at work, process creation has been
  // seen to fail once and work right after; a helper that cannot be
  // started after a few tries is a failure of the test.
  for (int attempt = 1;; ++attempt) {
    platform::ProcessId id = 0;
    if (platform::startProcess(program, commandLine, workingFolder, &id))
      return id;
    // Gives up after the third try, so there are at most two waits of 250 ms.
    if (attempt == 3)
      return 0;
    std::fprintf(stderr, "starting %s failed, trying again\n", program.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

ProcessGuard::~ProcessGuard() {
  // A wait of 0 ms just asks whether the process has ended. An id of 0, from a failed start, is
  // skipped.
  if (id_ != 0 && !platform::waitForProcessExit(id_, 0, nullptr)) {
    platform::terminateProcess(id_, 0);
    // Termination may take effect later, so this gives the process up to ten seconds to be gone.
    platform::waitForProcessExit(id_, 10000, nullptr);
  }
}

bool waitForFile(const std::string& path, int timeoutMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Just after a rename the new file may exist before it can be opened
    // (seen under Wine); it counts once it opens.
    std::error_code error;
    // Tested before the deadline, so even a timeout of 0 looks once.
    if (fs::exists(path, error) && std::ifstream(path, std::ios::binary))
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string readFileBytes(const std::string& path) {
  // Binary mode keeps Windows from translating line ends.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool writeFileBytes(const std::string& path, const std::string& bytes) {
  // The temporary name is in the same folder, so the rename stays within one file system.
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
      return false;
  }
  std::error_code error;
  // The block above has closed the stream by now; Windows can refuse to rename a file that is
  // still open.
  fs::rename(temp, path, error);
  return !error;
}

}  // namespace test
}  // namespace korvel
