// No library from the folder a program starts from: a library named like
// each system library that the installer delay-loads (built with the test;
// loaded, it leaves a marker file beside itself) lies beside the installer,
// beside the uninstaller and in the temporary folder, and Wine is told to
// prefer such a library of ours to its own (its DLL overrides, "native
// first"). The installer and the uninstaller, with its copy that removes
// it, run to their end and none of those libraries is loaded; beside a
// small program that loads the same names without restricting the search,
// every one of them is, so the markers show a load when there is one.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "ui/running_instance.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kRunLimitMs = 90000;
constexpr char kMarkerSuffix[] = ".loaded";

// The system libraries the build delay-loads, without ".dll" ("bcrypt").
std::vector<std::string> lateLibraryStems() {
  std::vector<std::string> stems;
  std::string list = KORVEL_DELAY_LOADED_LIBRARIES;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    if (end > start)
      stems.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return stems;
}

std::vector<std::string> lateLibraries() {
  std::vector<std::string> names;
  for (const std::string& stem : lateLibraryStems())
    names.push_back(stem + ".dll");
  return names;
}

// The late libraries that can be planted beside a whole program under
// Wine. Wine's own user32 imports version.dll, and Wine looks for the
// imports of the libraries a program imports by the ordinary search, the
// program's folder first, when the process starts, before any code of the
// program runs; Windows takes a known library's imports from the system
// folder, and its user32 imports no version.dll. The probe test covers
// version.dll.
std::vector<std::string> plantableBesidePrograms() {
  std::vector<std::string> names;
  for (const std::string& name : lateLibraries()) {
    if (name != "version.dll")
      names.push_back(name);
  }
  return names;
}

// Wine takes a library of each late library's name from the search path
// before its own ("native, then builtin") in every process started while
// this lives. Wine reads the user's overrides (the key kOverridesKey) at
// each process start; WINEDLLOVERRIDES set in this process would not reach
// its children. The values are put back afterwards.
class PreferPlantedLibraries {
 public:
  PreferPlantedLibraries() {
    EXPECT_EQ(key_.create(platform::RegistryHive::kCurrentUser, kOverridesKey,
                          platform::kRegistryRead | platform::kRegistryWrite,
                          platform::RegistryView::kNative),
              platform::RegistryStatus::kOk);
    static const char kNativeFirst[] = "native,builtin";
    for (const std::string& stem : lateLibraryStems()) {
      Previous previous{stem, false, 0, std::string(256, '\0')};
      uint32_t size = static_cast<uint32_t>(previous.bytes.size());
      if (key_.queryValue(stem.c_str(), &previous.type, previous.bytes.data(),
                          &size) == platform::RegistryStatus::kOk) {
        previous.found = true;
        previous.bytes.resize(size);
      }
      previous_.push_back(previous);
      EXPECT_EQ(key_.setValue(stem.c_str(), REG_SZ, kNativeFirst,
                              sizeof(kNativeFirst)),
                platform::RegistryStatus::kOk);
    }
  }
  ~PreferPlantedLibraries() {
    for (const Previous& previous : previous_) {
      if (previous.found) {
        (void)key_.setValue(previous.stem.c_str(), previous.type,
                            previous.bytes.data(),
                            static_cast<uint32_t>(previous.bytes.size()));
      } else {
        (void)key_.deleteValue(previous.stem.c_str());
      }
    }
  }
  PreferPlantedLibraries(const PreferPlantedLibraries&) = delete;
  PreferPlantedLibraries& operator=(const PreferPlantedLibraries&) = delete;

 private:
  static constexpr char kOverridesKey[] = "Software\\Wine\\DllOverrides";
  struct Previous {
    std::string stem;
    bool found;
    uint32_t type;
    std::string bytes;
  };
  platform::RegistryKey key_;
  std::vector<Previous> previous_;
};

fs::path native(const std::string& ansiPath) {
  return fs::u8path(ansiToUtf8(ansiPath));
}

// Copies of the marker library into `folder` (ending with the separator)
// under every late library's name.
void plantLibraries(const std::string& folder,
                    const std::vector<std::string>& names = lateLibraries()) {
  const fs::path library =
      native(test_support::nativePath(KORVEL_PLANTED_LIBRARY));
  for (const std::string& name : names) {
    std::error_code error;
    fs::copy_file(library, native(folder + name),
                  fs::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << folder << name << ": " << error.message();
  }
}

// The planted libraries in `folder` that were loaded.
std::vector<std::string> loadedPlants(const std::string& folder) {
  std::vector<std::string> loaded;
  for (const std::string& name : lateLibraries()) {
    std::error_code error;
    if (fs::exists(native(folder + name + kMarkerSuffix), error))
      loaded.push_back(name);
  }
  return loaded;
}

std::string folderOf(const std::string& path) {
  return path.substr(0, path.find_last_of('\\') + 1);
}

// Runs `program` with `args` to its end; the exit code.
int run(const std::string& program, const std::vector<std::string>& args) {
  const platform::ProcessId id = startInstaller(program, args);
  test::ProcessGuard guard(id);
  EXPECT_NE(id, 0u) << program;
  if (id == 0)
    return -1;
  const InstallerExit exit = waitForInstaller(id, kRunLimitMs);
  EXPECT_TRUE(exit.ended) << program << " did not end";
  return exit.code;
}

TEST(LibrarySearchTest, PlantedLibrariesLoadOnlyWhereTheSearchIsOpen) {
  const PreferPlantedLibraries overrides;
  struct Case {
    const char* mode;
    bool plantsLoaded;
  };
  for (const Case& c : {Case{"plain", true}, Case{"restricted", false},
                        Case{"system", false}}) {
    SCOPED_TRACE(c.mode);
    test::TempDir dir("library_search");
    const std::string folder = dir.path() + "\\";
    const std::string probe = folder + "library_search_probe.exe";
    std::error_code error;
    fs::copy_file(native(test_support::nativePath(KORVEL_LIBRARY_PROBE)),
                  native(probe), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_NO_FATAL_FAILURE(plantLibraries(folder));
    std::vector<std::string> args = {c.mode};
    for (const std::string& name : lateLibraries())
      args.push_back(name);
    // Every name loads: the planted library or the system's.
    EXPECT_EQ(run(probe, args), 0);
    EXPECT_EQ(loadedPlants(folder),
              c.plantsLoaded ? lateLibraries() : std::vector<std::string>());
  }
}

class LibrarySearchRunTest : public RunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunTest::SetUp());
    dir_ = world_->installDir("korvel");
    world_->removeAfterwards("korvel", "Korvel");
    overrides_ = std::make_unique<PreferPlantedLibraries>();
  }
  void TearDown() override {
    overrides_.reset();
    RunTest::TearDown();
  }

  std::string dir_;
  std::unique_ptr<PreferPlantedLibraries> overrides_;
};

TEST_F(LibrarySearchRunTest, InstallerAndUninstallerTakeNoLibraryBesideThem) {
  publishProduct();
  const std::string installer = world_->installerCopy("korvel_setup.exe");
  ASSERT_FALSE(installer.empty());
  const std::string installerFolder = folderOf(installer);
  ASSERT_NO_FATAL_FAILURE(
      plantLibraries(installerFolder, plantableBesidePrograms()));
  ASSERT_EQ(run(installer, {"-slient"}), 0);
  EXPECT_EQ(loadedPlants(installerFolder), std::vector<std::string>());
  ASSERT_EQ(waitForProductStarts(dir_, 1, 30000).size(), 1u);
  ASSERT_TRUE(waitUntil([] { return !isProcessRunning("Korvel.exe"); }, 30000));

  // The uninstaller in the product folder, and the temporary folder, where
  // its copy used to run from.
  const std::string temp = world_->tempFolder() + "\\";
  ASSERT_NO_FATAL_FAILURE(plantLibraries(dir_, plantableBesidePrograms()));
  ASSERT_NO_FATAL_FAILURE(plantLibraries(temp, plantableBesidePrograms()));
  const std::string log = world_->tempFolder() + "\\u.log";
  const std::string uninstaller = dir_ + "Uninstall.exe";
  ASSERT_EQ(run(uninstaller, {"-slient", "-log", log}), 0);
  // The copy ran: it removed the uninstaller.
  EXPECT_TRUE(waitUntil(
      [&] {
        std::error_code error;
        return !fs::exists(native(uninstaller), error);
      },
      60000));
  EXPECT_EQ(loadedPlants(dir_), std::vector<std::string>());
  EXPECT_EQ(loadedPlants(temp), std::vector<std::string>());

  // The copy ran from a new folder of its own inside the temporary folder.
  const std::string text = readFile(utf8ToAnsi(log));
  const std::string by = " by ";
  const size_t start = text.find("self-removal of ");
  ASSERT_NE(start, std::string::npos) << text;
  const size_t copyAt = text.find(by, start);
  ASSERT_NE(copyAt, std::string::npos) << text;
  const std::string copy = text.substr(
      copyAt + by.size(), text.find('\n', copyAt) - copyAt - by.size());
  const std::string copyFolder = folderOf(copy);
  ASSERT_FALSE(copyFolder.empty()) << copy;
  EXPECT_EQ(folderOf(copyFolder.substr(0, copyFolder.size() - 1)), temp)
      << copy;
  EXPECT_EQ(copyFolder.rfind(temp + "korvel_uninstall_", 0), 0u) << copy;
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
