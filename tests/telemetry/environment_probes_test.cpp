/*
 * Checks the probes for file, system and Steam versions, with fixture executables and registry
 * keys in place of a real client. A Steam probe runs from the registered open command, through the
 * path cut out of it, to the version of the file found there. The fixture therefore builds both
 * ends: install() copies an executable and returns its path, and registerCommand() stores a
 * command naming it. A key has to be registered before the probe is called, and each test starts
 * with neither Steam key present.
 */
#include "telemetry/environment_probes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "platform/ascii_text.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "telemetry_test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr char kSteamKey[] = "steam\\Shell\\Open\\Command";
constexpr char kSteamLinkKey[] = "steamlink\\Shell\\Open\\Command";
// Spelled as bytes so that the comparison does not depend on the encoding the compiler assumes for
// the source.
const std::string kNotInstalled = "\xE6\x9C\xAA\xE5\xAE\x89\xE8\xA3\x85";

TEST(FileVersionTest, ReadsTheFixedFileVersionOfARealExecutable) {
  EXPECT_EQ(getFileVersion(test::dataPath("versioned.exe")), "3.1.65535.4660");
}

TEST(FileVersionTest, IsEmptyWithoutAVersionResource) {
  // An executable, a JSON file and a missing file give the same empty text, so a caller cannot
  // tell the three apart.
  EXPECT_EQ(getFileVersion(test::dataPath("unversioned.exe")), "");
  EXPECT_EQ(getFileVersion(test::dataPath("request_record.json")), "");
  EXPECT_EQ(getFileVersion(test::dataPath("missing.exe")), "");
}

TEST(OsVersionTest, IsThreeNumbers) {
  const std::string version = getOsVersion();
  // regex_match has to cover the whole text, so a fourth number or a suffix fails.
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << version;
}

TEST(SteamExecutableFromCommandTest, TakesTheQuotedPathUpToTheLastSteamExe) {
  // The command is lowered, its first character dropped and the rest cut after the last
  // "steam.exe". For "steam.exe" alone the match starts at 0, which leaves "team.exe". With no
  // match, as for "steam.ex", the result is empty.
  struct Case {
    std::string command;
    std::string path;
  } cases[] = {
      {"\"C:\\Program Files (x86)\\Steam\\Steam.exe\" -silent \"%1\"",
       "c:\\program files (x86)\\steam\\steam.exe"},
      // The last occurrence wins, whatever lies between.
      {"\"D:\\Steam.exe\\steam.exe\" -- e:\\STEAM.EXE -x",
       "d:\\steam.exe\\steam.exe\" -- e:\\steam.exe"},
      // Without the opening quote the first character is lost all the same.
      {"C:\\Steam\\steam.exe -silent", ":\\steam\\steam.exe"},
      {"steam.exe", "team.exe"},
      // Only ASCII letters are lowered.
      {"\"C:\\\xC3\x89\\STEAM.EXE\"", "c:\\\xC3\x89\\steam.exe"},
      {"", ""},
      {"\"C:\\Steam\\steam.ex\"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(steamExecutableFromCommand(c.command), c.path) << c.command;
}

// A private registry for the two Steam keys and a folder for copies of the
// fixture executables.
class SteamVersionTest : public testing::Test {
 protected:
  void SetUp() override {
    if (platform::kPathSeparator == '\\' &&
        (keyExists(kSteamKey) || keyExists(kSteamLinkKey)))
      GTEST_SKIP() << "a Steam client is registered on this machine";
    // A random name keeps test runs on one machine out of each other's folders.
    std::random_device device;
    std::ostringstream name;
    name << "korvel-steam-" << std::hex << device();
    folder_ = fs::temp_directory_path() / name.str();
    fs::create_directories(folder_);
  }
  void TearDown() override {
    for (const char* key : {"steam", "steamlink"}) {
      platform::deleteRegistryTree(platform::RegistryHive::kClassesRoot, key,
                                   platform::RegistryView::k32Bit);
    }
    // The overload with an error code does not throw on a file system error, so a file still in
    // use cannot fail the test here.
    std::error_code ignored;
    // TearDown also runs after a skipped SetUp, and then folder_ is still empty.
    if (!folder_.empty())
      fs::remove_all(folder_, ignored);
  }

  static bool keyExists(const char* path) {
    platform::RegistryKey key;
    // Opening for reading does not create the key, and the view has to be the one
    // registerCommand() writes to.
    return key.open(platform::RegistryHive::kClassesRoot, path,
                    platform::kRegistryRead, platform::RegistryView::k32Bit) ==
           platform::RegistryStatus::kOk;
  }

  // Registers `command` as the open command of `key`.
  void registerCommand(const char* key, const std::string& command) {
    platform::RegistryKey opened;
    // A failed ASSERT leaves just this helper; the calling test goes on and then fails at its own
    // expectation.
    ASSERT_EQ(
        opened.create(platform::RegistryHive::kClassesRoot, key,
                      platform::kRegistryWrite, platform::RegistryView::k32Bit),
        platform::RegistryStatus::kOk);
    // A null name addresses the key's default value, and the added 1 stores the terminating zero
    // with the text.
    ASSERT_EQ(opened.setValue(nullptr, platform::kRegSz, command.c_str(),
                              static_cast<uint32_t>(command.size() + 1)),
              platform::RegistryStatus::kOk);
  }

  // Copies a fixture to `<folder>/<sub>/steam.exe`; returns the path in
  // lower case, as the probe will see it.
  std::string install(const std::string& fixture, const std::string& sub) {
    const fs::path target = folder_ / sub / "steam.exe";
    fs::create_directories(target.parent_path());
    fs::copy_file(test::dataPath(fixture), target,
                  fs::copy_options::overwrite_existing);
    // The subfolders are named in lower case already, so on a case-sensitive file system the
    // lowered path finds the file as long as the temporary directory is lower case too.
    return platform::asciiLower(target.string());
  }

  static std::string quoted(const std::string& path) {
    return "\"" + path + "\" -silent \"%1\"";
  }

  fs::path folder_;
  // Constructed before SetUp and destroyed after TearDown, so the keys are written and deleted
  // within its lifetime.
  test::ScopedRegistry registry_;
};

TEST_F(SteamVersionTest, NotInstalledWithoutARegisteredCommand) {
  EXPECT_EQ(getSteamVersion(), kNotInstalled);
}

TEST_F(SteamVersionTest, TheVersionOfTheRegisteredExecutable) {
  registerCommand(kSteamKey, quoted(install("versioned.exe", "a")));
  EXPECT_EQ(getSteamVersion(), "3.1.65535.4660");
}

TEST_F(SteamVersionTest, AnExecutableWithoutVersionGivesZeros) {
  registerCommand(kSteamKey, quoted(install("unversioned.exe", "a")));
  // The file is there but carries no version, which is kept distinct from a missing file, reported
  // as not installed.
  EXPECT_EQ(getSteamVersion(), "0.0.0.0");
}

TEST_F(SteamVersionTest, SteamWinsOverSteamLinkWheneverItCanBeRead) {
  registerCommand(kSteamLinkKey, quoted(install("versioned.exe", "link")));
  EXPECT_EQ(getSteamVersion(), "3.1.65535.4660");
  // A readable "steam" command wins even though its file is gone.
  registerCommand(kSteamKey, quoted((folder_ / "gone" / "steam.exe").string()));
  EXPECT_EQ(getSteamVersion(), kNotInstalled);
}

TEST_F(SteamVersionTest, ACommandThatFillsTheBufferCountsAsUnreadable) {
  registerCommand(kSteamLinkKey, quoted(install("versioned.exe", "link")));
  // 259 characters and the terminator do not fit the probe's 260 bytes
  // minus the one kept for the terminator.
  registerCommand(kSteamKey, std::string(259, 'x'));
  // Just the link command leads to this version, so an unreadable "steam" command is passed over
  // like an absent one.
  EXPECT_EQ(getSteamVersion(), "3.1.65535.4660");
}

TEST_F(SteamVersionTest, AnUnquotedCommandLosesItsFirstCharacter) {
  const std::string path = install("versioned.exe", "a");
  // Without the leading quote the path itself loses a character, "c:\..." becoming ":\...", and
  // names no file.
  registerCommand(kSteamKey, path + " -silent");
  EXPECT_EQ(getSteamVersion(), kNotInstalled);
}

TEST_F(SteamVersionTest, RemovedExecutableIsNotInstalled) {
  const std::string path = install("versioned.exe", "a");
  registerCommand(kSteamKey, quoted(path));
  fs::remove(fs::path(path));
  EXPECT_EQ(getSteamVersion(), kNotInstalled);
}

}  // namespace
}  // namespace korvel
