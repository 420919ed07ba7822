// Upgrades end to end: version 1 of a product installed by a silent run,
// then version 2, in which every file differs, published in its place.
// An upgrade that fails, or is killed part way, must leave the folder as
// version 1 left it, byte for byte, or, once a run completes it, as
// version 2; never a mix of the two. The installer runs as a child
// process (under wine64 the Windows executable, ended by TerminateProcess).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/process.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/sample_product.h"
#include "ui/running_instance.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kRunLimitMs = 90000;
constexpr int kWaitLimitMs = 60000;
constexpr char kManifestPath[] = "download/korvel_manifest.xml";
constexpr char kPackages[] = "download/files/";

fs::path native(const std::string& ansiPath) {
  return fs::u8path(ansiToUtf8(ansiPath));
}

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every file below `folder` with its bytes, and every folder ("<folder>"),
// by its path in UTF-8 with '/'; the sample product's record of its
// starts, which each run's start of the product adds to, left out.
std::map<std::string, std::string> folderContents(const fs::path& folder) {
  std::map<std::string, std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string name =
        it->path().lexically_relative(folder).generic_u8string();
    if (name != test_support::kSampleProductRecord)
      found[name] = it->is_directory() ? "<folder>" : bytesOf(it->path());
  }
  return found;
}

// Names what differs between two folder contents, file by file.
void expectSameContents(const std::map<std::string, std::string>& expected,
                        const std::map<std::string, std::string>& actual) {
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end())
      ADD_FAILURE() << name << " is missing";
    else if (found->second != bytes)
      ADD_FAILURE() << name << " differs";
  }
  for (const auto& entry : actual) {
    if (expected.count(entry.first) == 0)
      ADD_FAILURE() << entry.first << " should not be there";
  }
}

// The package cache's files in the work folder below `tempFolder`.
size_t cachedPackages(const std::string& tempFolder) {
  size_t kept = 0;
  std::error_code error;
  for (fs::directory_iterator
           it(fs::u8path(tempFolder) / "KorvelSetup" / "cache", error),
       end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().u8string();
    const std::string suffix =
        name.substr(name.size() < 4 ? 0 : name.size() - 4);
    kept += suffix == ".pkg" || suffix == ".rng" ? 1 : 0;
  }
  return kept;
}

class UpgradeRunTest : public RunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunTest::SetUp());
    dir_ = world_->installDir("korvel");
    world_->removeAfterwards("korvel", "Korvel");
    ASSERT_TRUE(makeProductWith(version1_.path(), {}));
    ASSERT_NO_FATAL_FAILURE(publish(version1_.path()));
    ASSERT_EQ(run({"-slient"}), 0);
    // The product, started at the end, has written its start and ended.
    ASSERT_EQ(waitForProductStarts(dir_, 1, kWaitLimitMs).size(), 1u);
    ASSERT_TRUE(waitUntil([] { return !isProcessRunning("Korvel.exe"); },
                          kWaitLimitMs));
    installed_ = folderContents(native(dir_));
    ASSERT_EQ(installed_.count("install_record.json"), 1u);

    // Version 2: every file of the product differs.
    fs::copy(fs::u8path(version1_.path()), fs::u8path(version2()),
             fs::copy_options::recursive);
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::u8path(version2()))) {
      if (entry.is_regular_file())
        std::ofstream(entry.path(), std::ios::binary | std::ios::app)
            << "\nversion 2\n";
    }
    ASSERT_NO_FATAL_FAILURE(publish(version2()));
    items_ = manifestItems();
    ASSERT_GE(items_.size(), 3u);
  }

  void publish(const std::string& product) {
    test_support::ProductToPublish publish;
    publish.folder = product;
    std::string error;
    ASSERT_TRUE(
        test_support::publishProduct(server(), publish, &error, &published_))
        << error;
  }

  // A silent run of the installer with `args` to its end; the exit code.
  int run(std::vector<std::string> args) {
    // The log holds this run's lines alone.
    std::error_code error;
    fs::remove(fs::u8path(logFile()), error);
    args.insert(args.end(), {"-log", logFile()});
    const platform::ProcessId id = startInstaller(installerProgram(), args);
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u);
    if (id == 0)
      return -1;
    const InstallerExit exit = waitForInstaller(id, kRunLimitMs);
    EXPECT_TRUE(exit.ended) << "the installer did not end";
    return exit.code;
  }

  std::string logFile() const { return world_->tempFolder() + "/setup.log"; }

  // Where the last publish put the package of the product's file `item`.
  std::string packageOf(const std::string& item) const {
    const auto found = published_.packages.find(item);
    EXPECT_NE(found, published_.packages.end()) << item;
    return found != published_.packages.end() ? found->second : std::string();
  }

  // The targets of the published manifest's items in its order, in UTF-8
  // with '/' (the sample product's first names are ASCII).
  std::vector<std::string> manifestItems() const {
    std::vector<std::string> items;
    const std::string manifest = maker_->fetch(kManifestPath);
    for (size_t at = manifest.find("<item>"); at != std::string::npos;
         at = manifest.find("<item>", at + 1)) {
      const size_t folder = manifest.find("<folder>", at) + 8;
      const size_t file = manifest.find("<file>", at) + 6;
      items.push_back(replaceAll(
          manifest.substr(folder, manifest.find("</folder>", folder) - folder) +
              manifest.substr(file, manifest.find("</file>", file) - file),
          "\\", "/"));
    }
    return items;
  }

  // The bytes of version 2's file `item`.
  std::string version2Bytes(const std::string& item) const {
    return bytesOf(fs::u8path(version2()) / fs::u8path(item));
  }
  std::string installedBytes(const std::string& item) const {
    return bytesOf(native(dir_) / fs::u8path(item));
  }

  // Starts the upgrade with the second package in manifest order stalled
  // on the server, waits until the first file of version 2 is in place,
  // which the deployment puts there first, and kills the installer then.
  void killAfterTheFirstFile() {
    ASSERT_TRUE(
        maker_->setStandingFault(packageOf(items_[1]), "stall:600,stallat:0"));
    const platform::ProcessId id =
        startInstaller(installerProgram(), {"-slient"});
    test::ProcessGuard guard(id);
    ASSERT_NE(id, 0u);
    // Watched by its size, which reads no file: a file open for reading
    // is one that Windows lets nobody move, and the upgrade moves the old
    // one away before the new one takes its place.
    const std::string first = version2Bytes(items_[0]);
    const fs::path firstPath = native(dir_) / fs::u8path(items_[0]);
    ASSERT_TRUE(waitUntil(
        [&] {
          std::error_code error;
          return fs::file_size(firstPath, error) == first.size() && !error;
        },
        kWaitLimitMs));
    ASSERT_TRUE(platform::terminateProcess(id, 9));
    int code = 0;
    ASSERT_TRUE(platform::waitForProcessExit(id, kWaitLimitMs, &code));
    ASSERT_EQ(installedBytes(items_[0]), first);
    ASSERT_TRUE(maker_->setStandingFault(packageOf(items_[1]), ""));
    // Cut short: the first file is version 2's, the second still version
    // 1's, and the journal says how to undo it.
    EXPECT_EQ(installedBytes(items_[1]),
              bytesOf(fs::u8path(version1_.path()) / fs::u8path(items_[1])));
    EXPECT_TRUE(fs::exists(native(dir_) / ".korvel-txn" / "1" / "journal.txt"));
  }

  // Version 2's folder, made in a folder of the test (a copy needs a
  // target that is not there yet).
  std::string version2() const { return version2_.file("product"); }

  test::TempDir version1_{"korvel-upgrade-v1"};
  test::TempDir version2_{"korvel-upgrade-v2"};
  std::string dir_;
  std::map<std::string, std::string> installed_;  // version 1 in place
  std::vector<std::string> items_;
  test_support::PublishedProduct published_;  // version 2's, once published
};

// One package of version 2 fails its digest: its file is not put in
// place, so none of version 2 stays. The finish step still runs and keeps
// version 1's record; the run ends with 2.
TEST_F(UpgradeRunTest, APackageThatFailsItsDigestLeavesVersionOneWhole) {
  std::string manifest = maker_->fetch(kManifestPath);
  const size_t last = manifest.rfind("<md5>");
  ASSERT_NE(last, std::string::npos);
  manifest.replace(last + 5, 32, std::string(32, '0'));
  ASSERT_TRUE(maker_->putManifest(manifest));

  EXPECT_EQ(run({"-slient"}), 2);
  expectSameContents(installed_, folderContents(native(dir_)));
  const std::string log = readFile(logFile());
  EXPECT_NE(log.find("rolling it back\n"), std::string::npos) << log;
  EXPECT_NE(log.find(ansiToUtf8(dir_) + items_[0] + " put back\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(maker_->waitForEvent("installer_finish", kWaitLimitMs));
}

// Every file of version 2 is in place, but its install record cannot be
// written (a folder stands where its temporary file would go): the folder
// and the record would not agree, so the upgrade is rolled back and the
// run ends with 2.
TEST_F(UpgradeRunTest, AnUpgradeWhoseRecordCannotBeWrittenIsRolledBack) {
  fs::create_directories(native(dir_) / "install_record.json.tmp" / "x");
  installed_ = folderContents(native(dir_));

  EXPECT_EQ(run({"-slient"}), 2);
  expectSameContents(installed_, folderContents(native(dir_)));
  const std::string log = readFile(logFile());
  EXPECT_NE(log.find("can't be recorded: it is rolled back\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(ansiToUtf8(dir_) + items_[0] + " put back\n"),
            std::string::npos)
      << log;
}

// Killed part way, then started again where the manifest cannot be had:
// the second run rolls the upgrade back before anything else, and ends
// with 6 as ever.
TEST_F(UpgradeRunTest, AKilledUpgradeIsRolledBackByTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(killAfterTheFirstFile());
  ASSERT_TRUE(maker_->setStandingFault(kManifestPath, "status:404"));
  EXPECT_EQ(run({"-slient"}), 6);
  expectSameContents(installed_, folderContents(native(dir_)));
  const std::string log = readFile(logFile());
  const size_t putBack = log.find(ansiToUtf8(dir_) + items_[0] + " put back\n");
  EXPECT_NE(putBack, std::string::npos) << log;
  EXPECT_LT(putBack, log.find("download manifest ")) << log;
}

// Killed part way, then started again where it can install: the run rolls
// back, then installs version 2 whole, and fetches only the packages that
// the killed run had not kept in the cache.
TEST_F(UpgradeRunTest, AKilledUpgradeIsCompletedByTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(killAfterTheFirstFile());
  const size_t cached = cachedPackages(world_->tempFolder());
  EXPECT_GE(cached, 1u);
  const size_t before = maker_->fileRequests().size();
  EXPECT_EQ(run({"-slient"}), 0);
  expectSameFiles(version2(), dir_);
  EXPECT_FALSE(fs::exists(native(dir_) / ".korvel-txn"));
  for (const auto& [name, bytes] : folderContents(native(dir_))) {
    EXPECT_NE(name.substr(name.size() < 4 ? 0 : name.size() - 4), ".tmp")
        << name;
  }
  std::set<std::string> fetched;
  const auto requests = maker_->fileRequests();
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].path.rfind(kPackages, 0) == 0)
      fetched.insert(requests[i].path);
  }
  EXPECT_EQ(fetched.count(packageOf(items_[0])), 0u)
      << "the first package was kept";
  EXPECT_EQ(fetched.count(packageOf(items_[1])), 1u)
      << "the stalled one was not";
  EXPECT_EQ(fetched.size(), items_.size() - cached);
  const std::string record = readFile(dir_ + "install_record.json");
  EXPECT_NE(record, installed_["install_record.json"]);
}

// An uninstall over an upgrade that was killed part way rolls it back
// first, and then removes version 1 as its record describes: nothing of
// either version, nor of the upgrade, stays.
TEST_F(UpgradeRunTest, AnUninstallRollsAKilledUpgradeBackFirst) {
  ASSERT_NO_FATAL_FAILURE(killAfterTheFirstFile());
  ASSERT_TRUE(fs::remove(native(dir_ + test_support::kSampleProductRecord)));
  const platform::ProcessId id =
      startInstaller(dir_ + "Uninstall.exe", {"-slient", "-log", logFile()});
  test::ProcessGuard guard(id);
  ASSERT_NE(id, 0u);
  const InstallerExit exit = waitForInstaller(id, kRunLimitMs);
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  // The uninstaller's copy removes the uninstaller, and then the folder,
  // which nothing else holds.
  EXPECT_TRUE(
      waitUntil([&] { return !fs::exists(native(dir_)); }, kWaitLimitMs))
      << testing::PrintToString(folderContents(native(dir_)));
  const std::string log = readFile(logFile());
  EXPECT_NE(log.find(ansiToUtf8(dir_) + items_[0] + " put back\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
