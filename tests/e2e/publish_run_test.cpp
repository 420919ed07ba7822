// Whole runs against a tree that the publisher publishes into while an
// install runs: a package's address names its bytes and the manifest goes
// live after every package it names, so an install that fetched the first
// manifest finishes with the first version, and the next install takes the
// second.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/process.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "support/sample_product.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kInstallLimitMs = 90000;
constexpr char kManifestPath[] = "download/korvel_manifest.xml";
constexpr char kExe[] = "Korvel.exe";

class PublishRunTest : public RunTest {
 protected:
  // The sample product as `version`: its data files say which version
  // they belong to, the program is the same in both.
  void makeVersion(const std::string& folder, int version) {
    ASSERT_TRUE(makeProductWith(folder, {}));
    // The package keeps its file's time: the program's copies in both
    // versions keep their source's, so that they pack to one package
    // whenever the two copies were made.
    std::error_code error;
    const fs::file_time_type sourceTime = fs::last_write_time(
        fs::u8path(test_support::sampleProductFolder()) / kExe, error);
    ASSERT_FALSE(error) << error.message();
    fs::last_write_time(fs::u8path(folder) / kExe, sourceTime, error);
    ASSERT_FALSE(error) << error.message();
    for (const std::string& file : test_support::sampleProductFiles()) {
      if (file == kExe)
        continue;
      std::ofstream out(fs::u8path(folder) / fs::u8path(file),
                        std::ios::binary | std::ios::trunc);
      out << "version " << version << " of " << file << "\n";
      ASSERT_TRUE(out) << file;
    }
  }

  // Publishes `folder` into the kept tree and uploads what it added.
  void publish(const std::string& folder,
               uint64_t serial,
               test_support::PublishedProduct* published) {
    test_support::ProductToPublish product;
    product.folder = folder;
    product.treeFolder = tree_.path();
    product.serial = serial;
    // One file at a time, in manifest order: the program's package first,
    // while the test publishes, the data files' after it.
    product.threadCount = 1;
    std::string error;
    ASSERT_TRUE(
        test_support::publishProduct(server(), product, &error, published))
        << error;
  }

  // The package requests of the namespace so far.
  std::vector<test_support::RequestRecord> packageRequests() const {
    std::vector<test_support::RequestRecord> list;
    for (const test_support::RequestRecord& record : maker_->fileRequests()) {
      if (record.path.compare(0, 15, "download/files/") == 0)
        list.push_back(record);
    }
    return list;
  }

  test::TempDir tree_{"korvel-published-tree"};
};

// Version 2 is published while an install of version 1 waits for its first
// package: the install fetches version 1's other packages at their
// addresses, which the publish left as they were, and ends with 0 and
// version 1 in place. The next install takes version 2.
TEST_F(PublishRunTest, APublishDuringAnInstallLeavesTheInstallItsVersion) {
  test::TempDir first("korvel-version-1");
  test::TempDir second("korvel-version-2");
  makeVersion(first.path(), 1);
  makeVersion(second.path(), 2);
  test_support::PublishedProduct v1, v2;
  publish(first.path(), 100, &v1);
  const std::string manifest1 = maker_->fetch(kManifestPath);
  ASSERT_FALSE(manifest1.empty());
  // The program's package is answered only after a while.
  const std::string exePackage = v1.packages.at(kExe);
  ASSERT_TRUE(maker_->setStandingFault(exePackage, "delay:6"));

  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  const platform::ProcessId id =
      startInstaller(installerProgram(), {"-slient"});
  test::ProcessGuard guard(id);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const test_support::RequestRecord& record : packageRequests()) {
          if (record.path == exePackage)
            return true;
        }
        return false;
      },
      30000))
      << "the installer never asked for its first package";
  publish(second.path(), 101, &v2);
  // Published between two of the install's requests: its first package is
  // still on its way, no other was asked for.
  const std::vector<test_support::RequestRecord> before = packageRequests();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_GE(before[0].end, 1e300) << "answered before the publish ended";
  EXPECT_NE(maker_->fetch(kManifestPath), manifest1);

  const InstallerExit exit = waitForInstaller(id, kInstallLimitMs);
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  expectSameFiles(first.path(), dir);

  // Every package came from version 1's addresses, the data files' among
  // them, which version 2 publishes at other addresses.
  std::set<std::string> v1Packages, v2Only;
  for (const auto& package : v1.packages)
    v1Packages.insert(package.second);
  for (const auto& package : v2.packages) {
    if (v1Packages.count(package.second) == 0)
      v2Only.insert(package.second);
  }
  EXPECT_EQ(v2Only.size(), test_support::sampleProductFiles().size() - 1);
  std::set<std::string> fetched;
  for (const test_support::RequestRecord& record : packageRequests()) {
    EXPECT_EQ(record.status, 200) << record.path;
    fetched.insert(record.path);
  }
  EXPECT_EQ(fetched, v1Packages);

  // The tree now serves version 2, whole.
  ASSERT_TRUE(maker_->setStandingFault(exePackage, ""));
  {
    const platform::ProcessId again =
        startInstaller(installerProgram(), {"-slient"});
    test::ProcessGuard againGuard(again);
    const InstallerExit next = waitForInstaller(again, kInstallLimitMs);
    ASSERT_TRUE(next.ended);
    EXPECT_EQ(next.code, 0);
  }
  expectSameFiles(second.path(), dir);
}

// Version 2 is published between the install's request of the manifest
// and that of its signature: the pair it holds then does not fit, and it
// fetches both once more, so it installs version 2 rather than refusing a
// manifest that was signed all along.
TEST_F(PublishRunTest,
       APublishBetweenTheManifestAndItsSignatureIsFetchedAgain) {
  test::TempDir first("korvel-version-1");
  test::TempDir second("korvel-version-2");
  makeVersion(first.path(), 1);
  makeVersion(second.path(), 2);
  test_support::PublishedProduct v1, v2;
  publish(first.path(), 100, &v1);
  const std::string signaturePath = std::string(kManifestPath) + ".minisig";
  // The first request of the signature is answered only after a while.
  ASSERT_TRUE(maker_->setStandingFault(signaturePath, "delay:6"));

  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  test::TempDir logs("korvel pair log");
  const std::string log = logs.file("setup.log");
  const platform::ProcessId id =
      startInstaller(installerProgram(), {"-slient", "-log", log});
  test::ProcessGuard guard(id);
  ASSERT_NE(id, 0u);
  auto signatureRequests = [&] {
    int count = 0;
    for (const test_support::RequestRecord& record : maker_->fileRequests()) {
      if (record.path == signaturePath)
        ++count;
    }
    return count;
  };
  ASSERT_TRUE(waitUntil([&] { return signatureRequests() > 0; }, 30000))
      << "the installer never asked for the manifest's signature";
  ASSERT_TRUE(maker_->setStandingFault(signaturePath, ""));
  publish(second.path(), 101, &v2);

  const InstallerExit exit = waitForInstaller(id, kInstallLimitMs);
  ASSERT_TRUE(exit.ended);
  const std::string text = readFile(log);
  EXPECT_EQ(exit.code, 0) << text;
  EXPECT_EQ(signatureRequests(), 2);
  EXPECT_NE(text.find("fetched once more"), std::string::npos) << text;
  expectSameFiles(second.path(), dir);
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
