#include "install/uninstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/registry_values.h"
#include "common/text.h"
#include "install/icon_assets.h"
#include "install/install_record.h"
#include "install/registration.h"
#include "install/shortcut.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform_test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr char kSep = platform::kPathSeparator;

bool keyExists(RegistryHive hive, const std::string& key) {
  platform::RegistryKey raw;
  return raw.open(hive, key, platform::kRegistryRead,
                  platform::RegistryView::k32Bit) ==
         platform::RegistryStatus::kOk;
}

bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::u8path(ansiToUtf8(path)), error);
}

void writeFile(const std::string& path) {
  fs::create_directories(fs::u8path(ansiToUtf8(path)).parent_path());
  std::ofstream(fs::u8path(ansiToUtf8(path)), std::ios::binary) << "bytes";
}

// An install as the finish step leaves it, in a folder of the sandbox: three
// files in two levels of folders, the icon files, the marker, the keys, the
// shortcut, the uninstaller and its skin copy, and the record.
class UninstallTest : public ::testing::Test {
 protected:
  UninstallTest() {
    state_.productId = test::uniqueName("kvun");
    state_.displayName = "Korvel " + state_.productId;
    state_.assetBaseName = "korvel_blue";
    state_.installDir = installDirIn("Program Files");
    state_.productExePath = state_.installDir + "Korvel.exe";
    record_.version = "25.09.23.1";
    record_.displayName = state_.displayName;
    record_.assetBaseName = state_.assetBaseName;
    for (const char* file :
         {"Korvel.exe", "data/levels/one.dat", "data/readme.txt"}) {
      record_.files.push_back({relative(file), 5, "00"});
    }
    record_.folders = {"data", relative("data/levels")};
  }

  ~UninstallTest() override {
    for (platform::RegistryView view :
         {platform::RegistryView::k32Bit, platform::RegistryView::k64Bit}) {
      platform::deleteRegistryTree(RegistryHive::kClassesRoot, state_.productId,
                                   view);
      platform::deleteRegistryTree(RegistryHive::kLocalMachine,
                                   registrationKeyPath(state_.productId), view);
    }
    std::error_code ignored;
    fs::remove(fs::u8path(ansiToUtf8(shortcut())), ignored);
  }

  std::string installDirIn(const std::string& name) const {
    return sandbox_.dir().file(name) + kSep + "Korvel" + kSep + "App" + kSep;
  }

  static std::string relative(const std::string& path) {
    return replaceAll(path, "/", std::string(1, kSep));
  }

  // Lays the install of `state` out on disk and in the registry.
  void install(const InstallState& state) {
    for (const RecordedFile& file : record_.files)
      writeFile(state.installDir + file.path);
    writeFile(iconFilePath(state));
    writeFile(secondAssetFilePath(state));
    writeFile(uninstallerPath(state.installDir));
    writeFile(uninstallSkinPath(state.installDir));
    ASSERT_TRUE(registerUrlProtocol(state, state.productId));
    ASSERT_TRUE(registerProduct(state, registrationKeyPath(state.productId)));
    ASSERT_TRUE(createDesktopShortcut(state.productExePath, "",
                                      state.displayName, iconFilePath(state)));
    ASSERT_TRUE(
        writeInstallRecord(installRecordPath(state.installDir), record_));
  }

  std::string shortcut() const {
    return desktopShortcutPath(state_.displayName);
  }

  UninstallResult uninstall(bool removeUninstaller = true) {
    UninstallTarget target;
    EXPECT_TRUE(readUninstallTarget(state_.installDir, &target));
    EXPECT_EQ(target.productId, state_.productId);
    return removeInstallation(target, removeUninstaller);
  }

  // The files and keys of the install that go when everything goes.
  std::vector<std::string> ownFiles() const {
    return {iconFilePath(state_), secondAssetFilePath(state_),
            markerFilePath(state_), uninstallSkinPath(state_.installDir),
            installRecordPath(state_.installDir)};
  }

  bool anyKey() const {
    return keyExists(RegistryHive::kClassesRoot, state_.productId) ||
           keyExists(RegistryHive::kLocalMachine,
                     registrationKeyPath(state_.productId));
  }

  test::PlatformSandbox sandbox_;
  InstallState state_;
  InstallRecord record_;
};

// What the folder holds besides the install, and what that leaves.
struct LeftoverCase {
  const char* name;
  const char* userFile;     // added by the user; stays with its folder
  const char* missingFile;  // listed, but already gone
  const char* stuckFile;    // listed, and cannot be removed
  int removedFiles;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
  *os << c.name;
}

const LeftoverCase kLeftoverCases[] = {
    {"nothing else", "", "", "", 3},
    {"a user's file in a listed folder", "data/levels/save.dat", "", "", 3},
    {"a user's file in the product folder", "notes.txt", "", "", 3},
    {"a listed file already gone", "", "data/readme.txt", "", 2},
    {"a listed file that cannot go", "", "", "data/levels/one.dat", 2},
};

class UninstallLeftoverTest
    : public UninstallTest,
      public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(UninstallLeftoverTest, RemovesWhatWasListedAndKeepsTheRest) {
  const LeftoverCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(install(state_));
  const std::string dir = state_.installDir;
  const std::string user = dir + relative(c.userFile);
  if (*c.userFile != '\0')
    writeFile(user);
  if (*c.missingFile != '\0') {
    ASSERT_TRUE(fs::remove(fs::u8path(dir + relative(c.missingFile))));
  }
  const std::string stuck = dir + relative(c.stuckFile);
  if (*c.stuckFile != '\0') {
    // A folder in the file's place: no removal of a file takes it, whatever
    // the rights of the user running the test.
    ASSERT_TRUE(fs::remove(fs::u8path(stuck)));
    writeFile(stuck + kSep + "inside");
  }

  const UninstallResult result = uninstall();
  EXPECT_EQ(result.removedFiles, c.removedFiles);
  for (const RecordedFile& file : record_.files) {
    if (dir + file.path != stuck) {
      EXPECT_FALSE(exists(dir + file.path)) << file.path;
    }
  }
  EXPECT_FALSE(exists(shortcut()));
  EXPECT_FALSE(anyKey());

  if (*c.stuckFile != '\0') {
    // What a second run needs stays with what could not go.
    EXPECT_FALSE(result.complete());
    EXPECT_EQ(result.remaining, std::vector<std::string>{stuck});
    EXPECT_TRUE(exists(stuck));
    for (const std::string& file :
         {markerFilePath(state_), installRecordPath(dir), uninstallerPath(dir),
          uninstallSkinPath(dir)})
      EXPECT_TRUE(exists(file)) << file;
    return;
  }
  EXPECT_TRUE(result.complete());
  for (const std::string& file : ownFiles())
    EXPECT_FALSE(exists(file)) << file;
  EXPECT_FALSE(exists(uninstallerPath(dir)));
  if (*c.userFile != '\0') {
    EXPECT_TRUE(exists(user));
    EXPECT_TRUE(exists(dir));
  } else {
    // The folders of the record and then the product folder, all empty.
    EXPECT_FALSE(exists(dir + "data"));
    EXPECT_FALSE(exists(dir));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         UninstallLeftoverTest,
                         ::testing::ValuesIn(kLeftoverCases));

TEST_F(UninstallTest, TheRunningUninstallerAndItsFolderAreLeftToItself) {
  ASSERT_NO_FATAL_FAILURE(install(state_));
  EXPECT_TRUE(uninstall(/*removeUninstaller=*/false).complete());
  for (const std::string& file : ownFiles())
    EXPECT_FALSE(exists(file)) << file;
  EXPECT_TRUE(exists(uninstallerPath(state_.installDir)));
}

// The same product installed again into another folder owns the keys and
// the shortcut now: the old folder's uninstall leaves them alone.
TEST_F(UninstallTest, KeysAndShortcutOfAnotherFolderStay) {
  ASSERT_NO_FATAL_FAILURE(install(state_));
  InstallState other = state_;
  other.installDir = installDirIn("Elsewhere");
  other.productExePath = other.installDir + "Korvel.exe";
  ASSERT_NO_FATAL_FAILURE(install(other));

  EXPECT_TRUE(uninstall().complete());
  EXPECT_FALSE(exists(state_.installDir));
  EXPECT_TRUE(exists(shortcut()));
  EXPECT_TRUE(keyExists(RegistryHive::kClassesRoot, state_.productId));
  char location[1024] = {0};
  ASSERT_TRUE(readRegValue(RegistryHive::kLocalMachine,
                           registrationKeyPath(state_.productId),
                           "InstallLocation", location, sizeof location));
  EXPECT_EQ(std::string(location), other.installDir);
  EXPECT_TRUE(exists(other.productExePath));
}

TEST_F(UninstallTest, AFolderWithoutMarkerHoldsNoProduct) {
  ASSERT_NO_FATAL_FAILURE(install(state_));
  ASSERT_TRUE(fs::remove(fs::u8path(markerFilePath(state_))));
  UninstallTarget target;
  EXPECT_FALSE(readUninstallTarget(state_.installDir, &target));
}

// Records of earlier versions do not name the display and asset base
// names: the URL protocol key does, so the shortcut and icons still go.
TEST_F(UninstallTest, AnOlderRecordTakesTheNamesFromTheProtocolKey) {
  record_.displayName.clear();
  record_.assetBaseName.clear();
  ASSERT_NO_FATAL_FAILURE(install(state_));
  UninstallTarget target;
  ASSERT_TRUE(readUninstallTarget(state_.installDir, &target));
  EXPECT_TRUE(target.hasRecord);
  EXPECT_EQ(target.displayName, state_.displayName);
  EXPECT_EQ(target.assetBaseName, state_.assetBaseName);
  EXPECT_TRUE(removeInstallation(target, true).complete());
  EXPECT_FALSE(exists(shortcut()));
  EXPECT_FALSE(exists(iconFilePath(state_)));
}

// Without a record the product's files are not known: they stay, and the
// uninstall says it is incomplete; the rest goes.
TEST_F(UninstallTest, WithoutARecordTheFilesStayAndItIsIncomplete) {
  ASSERT_NO_FATAL_FAILURE(install(state_));
  ASSERT_TRUE(fs::remove(fs::u8path(installRecordPath(state_.installDir))));
  const UninstallResult result = uninstall();
  EXPECT_FALSE(result.complete());
  EXPECT_EQ(result.removedFiles, 0);
  EXPECT_TRUE(exists(state_.productExePath));
  EXPECT_TRUE(exists(markerFilePath(state_)));
  EXPECT_FALSE(anyKey());
}

}  // namespace
}  // namespace korvel
