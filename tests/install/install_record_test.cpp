#include "install/install_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/file_links.h"
#include "platform/module.h"
#include "platform_test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr char kSep = platform::kPathSeparator;

class InstallRecordTest : public ::testing::Test {
 protected:
  InstallRecordTest() : dir_(sandbox_.dir().file("product") + kSep) {
    fs::create_directories(fs::u8path(dir_));
  }

  // A file of the product folder (path with the system's separators, in
  // the program's code page) holding `text`.
  void put(const std::string& path, const std::string& text) {
    const fs::path file = fs::u8path(ansiToUtf8(dir_ + path));
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  bool exists(const std::string& path) const {
    return fs::exists(fs::u8path(ansiToUtf8(dir_ + path)));
  }

  test::PlatformSandbox sandbox_;
  std::string dir_;
};

// 关卡 in the program's code page.
const std::string kLevels = utf8ToAnsi("\xE5\x85\xB3\xE5\x8D\xA1");

TEST_F(InstallRecordTest, ARecordReadsBackAsItWasWritten) {
  InstallRecord record;
  record.version = "25.09.23.1";
  record.files = {{"Korvel.exe", 784240, "0123456789abcdef0123456789abcdef"},
                  {std::string("data") + kSep + kLevels + kSep + "level2.txt",
                   68, "fedcba9876543210fedcba9876543210"}};
  record.folders = {"data", std::string("data") + kSep + kLevels};
  const std::string path = installRecordPath(dir_);
  ASSERT_TRUE(writeInstallRecord(path, record));
  EXPECT_FALSE(exists("install_record.json.tmp"));

  InstallRecord read;
  ASSERT_TRUE(readInstallRecord(path, &read));
  EXPECT_EQ(read.version, record.version);
  ASSERT_EQ(read.files.size(), 2u);
  for (size_t i = 0; i < read.files.size(); ++i) {
    EXPECT_EQ(read.files[i].path, record.files[i].path);
    EXPECT_EQ(read.files[i].size, record.files[i].size);
    EXPECT_EQ(read.files[i].md5, record.files[i].md5);
  }
  EXPECT_EQ(read.folders, record.folders);
  // Stored the same on every system: UTF-8, '/' between levels.
  const std::string text = test::readFileBytes(path);
  EXPECT_NE(text.find("data/\xE5\x85\xB3\xE5\x8D\xA1/level2.txt"),
            std::string::npos)
      << text;
}

// The record keeps the installed manifest's serial, which a later install
// must not go below, beyond 32 bits; a record without one, or with a value
// that is no serial, gives 0 (any manifest is accepted).
TEST_F(InstallRecordTest, TheManifestSerialIsKeptAndReadBack) {
  const std::string path = installRecordPath(dir_);
  EXPECT_EQ(installedManifestSerial(dir_), 0u);  // no record
  InstallRecord record;
  record.manifestSerial = 20261216000000001ULL;
  ASSERT_TRUE(writeInstallRecord(path, record));
  EXPECT_EQ(installedManifestSerial(dir_), 20261216000000001ULL);

  for (const char* text :
       {R"({"files": []})", R"({"files": [], "manifest_serial": -3})",
        R"({"files": [], "manifest_serial": "7"})"}) {
    put("install_record.json", text);
    EXPECT_EQ(installedManifestSerial(dir_), 0u) << text;
  }
}

// The record lies where others can write: a path that could lead out of
// the product folder is dropped, the rest is read.
TEST_F(InstallRecordTest, PathsThatLeadOutAreDropped) {
  put("install_record.json",
      "{\"version\": \"1\", \"files\": ["
      "{\"path\": \"../outside.txt\", \"size\": 1, \"md5\": \"x\"},"
      "{\"path\": \"a/../../outside.txt\", \"size\": 1, \"md5\": \"x\"},"
      "{\"path\": \"/etc/passwd\", \"size\": 1, \"md5\": \"x\"},"
      "{\"path\": \"C:\\\\Windows\\\\win.ini\", \"size\": 1, \"md5\": \"x\"},"
      "{\"path\": \"\\\\\\\\server\\\\share\\\\f\", \"size\": 1, \"md5\": "
      "\"x\"},"
      "{\"path\": \"\", \"size\": 1, \"md5\": \"x\"},"
      "{\"path\": \"bin/ok.dll\", \"size\": 3, \"md5\": \"y\"}],"
      "\"folders\": [\"..\", \"bin\"]}");
  InstallRecord read;
  ASSERT_TRUE(readInstallRecord(installRecordPath(dir_), &read));
  ASSERT_EQ(read.files.size(), 1u);
  EXPECT_EQ(read.files[0].path, std::string("bin") + kSep + "ok.dll");
  EXPECT_EQ(read.folders, std::vector<std::string>{"bin"});

  for (const char* broken : {"", "not json", "[]", "{\"files\": 3}"}) {
    put("install_record.json", broken);
    EXPECT_FALSE(readInstallRecord(installRecordPath(dir_), &read)) << broken;
  }
  EXPECT_FALSE(readInstallRecord(dir_ + "missing.json", &read));
}

// An upgrade removes what the previous version had and this one does not
// (names compared as Windows compares them), and the folders that leaves
// empty; a folder that holds a file of the user's stays with it.
TEST_F(InstallRecordTest, AnUpgradeRemovesWhatTheNewVersionDropped) {
  const std::string plugins = std::string("plugins") + kSep;
  const std::string old = std::string("old") + kSep;
  put("Korvel.exe", "new");
  put(plugins + "a.dll", "a");
  put(plugins + "gone.dll", "gone");
  put(old + "x.dat", "x");
  put(std::string("kept") + kSep + "y.dat", "y");
  put(std::string("kept") + kSep + "mine.txt", "the user's");
  InstallRecord previous;
  previous.files = {{"korvel.EXE", 3, ""},
                    {plugins + "a.dll", 1, ""},
                    {plugins + "gone.dll", 4, ""},
                    {old + "x.dat", 1, ""},
                    {std::string("kept") + kSep + "y.dat", 1, ""}};
  previous.folders = {"kept", "old", "plugins"};
  InstallRecord current;
  current.files = {{"Korvel.exe", 3, ""}, {plugins + "a.dll", 1, ""}};
  current.folders = {"plugins"};

  EXPECT_EQ(removeDroppedFiles(dir_, previous, current), 0);
  EXPECT_TRUE(exists("Korvel.exe"));
  EXPECT_TRUE(exists(plugins + "a.dll"));
  EXPECT_FALSE(exists(plugins + "gone.dll"));
  EXPECT_FALSE(exists(old + "x.dat"));
  EXPECT_FALSE(exists("old"));
  EXPECT_FALSE(exists(std::string("kept") + kSep + "y.dat"));
  EXPECT_TRUE(exists(std::string("kept") + kSep + "mine.txt"));
}

// On an upgrade the dropped files are kept by its transaction, not
// deleted: a rollback brings them back, a commit lets them go, and only
// then go the folders they leave empty. One below a folder that has
// become a link is not reached.
TEST_F(InstallRecordTest, AnUpgradesDroppedFilesComeBackUnlessItCommits) {
  const std::string old = std::string("old") + kSep;
  const std::string linked = std::string("linked") + kSep;
  InstallRecord previous;
  previous.files = {
      {"Korvel.exe", 3, ""}, {old + "x.dat", 1, ""}, {linked + "y.dat", 1, ""}};
  previous.folders = {"linked", "old"};
  InstallRecord current;
  current.files = {{"Korvel.exe", 3, ""}};
  test::TempDir elsewhere("korvel-record-link");
  std::ofstream(fs::u8path(elsewhere.path()) / "y.dat") << "elsewhere";
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    put("Korvel.exe", "new");
    put(old + "x.dat", "x");
    std::string error;
    const bool withLink = platform::makeFolderLink(
        dir_ + "linked", utf8ToAnsi(elsewhere.path()), &error);
    InstallTransaction upgrade;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(upgrade.begin(dir_));
    EXPECT_EQ(removeDroppedFiles(dir_, previous, current, &upgrade),
              withLink ? 1 : 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(exists(old + "x.dat"));
    EXPECT_TRUE(exists("old"));  // until the commit
    if (withLink) {
      EXPECT_NE(log.find("y.dat is no longer part of the product but can't be "
                         "removed: refused, it passes through the link "),
                std::string::npos)
          << log;
    }
    testing::internal::CaptureStdout();
    if (commit) {
      ASSERT_TRUE(upgrade.commit());
      removeDroppedFolders(dir_, previous, current);
    } else {
      upgrade.rollBack();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exists(old + "x.dat"), !commit);
    EXPECT_EQ(exists("old"), !commit);
    EXPECT_TRUE(exists("Korvel.exe"));
    EXPECT_FALSE(exists(".korvel-txn"));
    EXPECT_EQ(test::readFileBytes(elsewhere.file("y.dat")), "elsewhere");
    // A link in a dropped folder's place goes as itself, once committed.
    if (withLink) {
      EXPECT_EQ(platform::isLink(dir_ + "linked"), !commit);
    }
    if (platform::isLink(dir_ + "linked")) {
      EXPECT_TRUE(platform::removeLink(dir_ + "linked"));
    }
  }
}

}  // namespace
}  // namespace korvel
