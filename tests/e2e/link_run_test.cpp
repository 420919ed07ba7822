// Silent installs of a product of 45 MB over links as users have them: slow,
// broken off, stalled. The packages live in a namespace of their own, so the
// server's record of it (connections open at once, body bytes sent) is the
// package download's alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform_test_support.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "support/sample_product.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::ServerSpace;

// A slow link moves the 45 MB in about 45 s; a stalled range waits 30 s
// before it is given up and resumed.
constexpr unsigned kSlowInstallLimitMs = 240000;
constexpr int64_t kMiB = 1024 * 1024;

class LinkRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    if (HasFatalFailure())
      return;
    packages_ = std::make_unique<ServerSpace>();
    product_ = std::make_unique<test::TempDir>("korvel-link-product");
    // The sample product (its main program is started at the end), one
    // file over 16 MiB, two of 10 MiB and twenty small ones: more transfers
    // than may be in flight at once.
    copyFolder(test_support::sampleProductFolder(), product_->path());
    addFile("data/big.pak", 20 * kMiB + 12345, 1);
    addFile("data/one.pak", 10 * kMiB, 2);
    addFile("data/two.pak", 10 * kMiB + 1, 3);
    for (int i = 0; i < 20; ++i)
      addFile("data/small/" + std::to_string(i) + ".dat", 100000 + i, 10 + i);
    // Every file of the product is a package, the sample program too
    // (megabytes on Windows, where it links its libraries statically).
    packageBytes_ = folderBytes(product_->path());

    test_support::ProductToPublish product;
    product.folder = product_->path();  // an ASCII path
    product.packageSpace = packages_.get();
    product.compression = "copy";  // packing 45 MB must not take long
    product.threadCount = -1;      // every file at once: the bound decides
    std::string error;
    ASSERT_TRUE(
        test_support::publishProduct(server(), product, &error, &published_))
        << error;
  }

  void copyFolder(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy(fs::u8path(from), fs::u8path(to), fs::copy_options::recursive,
             error);
    ASSERT_FALSE(error) << error.message();
    fs::remove(fs::u8path(to) / test_support::kSampleProductRecord, error);
  }

  void addFile(const std::string& relative, int64_t size, uint32_t seed) {
    const fs::path path = fs::u8path(product_->path()) / fs::u8path(relative);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = test_support::patternBytes(size, seed);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static int64_t folderBytes(const std::string& folder) {
    int64_t sum = 0;
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::u8path(folder))) {
      if (entry.is_regular_file())
        sum += static_cast<int64_t>(entry.file_size());
    }
    return sum;
  }

  // A silent install to its end; the exit code.
  int install() {
    world_->removeAfterwards("korvel", "Korvel");
    const platform::ProcessId id =
        startInstaller(installerProgram(), {"-slient"});
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u);
    const InstallerExit exit = waitForInstaller(id, kSlowInstallLimitMs);
    EXPECT_TRUE(exit.ended) << "the installer did not end";
    return exit.code;
  }

  void expectEveryFile() {
    expectSameFiles(product_->path(), world_->installDir("korvel"));
  }

  // The body bytes the package namespace sent, all paths together.
  int64_t packageBytesServed() const {
    int64_t sum = 0;
    for (const auto& path : packages_->linkStats().bodyBytes)
      sum += path.second;
    return sum;
  }

  std::unique_ptr<ServerSpace> packages_;
  std::unique_ptr<test::TempDir> product_;
  test_support::PublishedProduct published_;
  int64_t packageBytes_ = 0;
};

// 1 MB/s for every connection together: nothing gives up while bytes flow.
TEST_F(LinkRunTest, AProductInstallsOverASlowLink) {
  ASSERT_TRUE(packages_->setStandingFault("", "linkrate:1048576"));
  EXPECT_EQ(install(), 0);
  expectEveryFile();
  const test_support::LinkStats stats = packages_->linkStats();
  EXPECT_LE(stats.maxConnections, 16);
  EXPECT_GE(stats.maxConnections, 2);
}

// Every connection breaks off after each 4 MiB of body: each transfer goes
// on from its first missing byte, so hardly more than the packages cross
// the link.
TEST_F(LinkRunTest, BrokenConnectionsResumeWithoutFetchingAgain) {
  ASSERT_TRUE(packages_->setStandingFault("", "drop:4194304"));
  EXPECT_EQ(install(), 0);
  expectEveryFile();
  EXPECT_LE(packageBytesServed(), packageBytes_ * 11 / 10);
  EXPECT_LE(packages_->linkStats().maxConnections, 16);
}

// One range stops for 40 s after its first megabyte: the stall rule (under
// 1,024 bytes in 30 s) gives the transfer up, and it resumes.
TEST_F(LinkRunTest, AStalledRangeIsGivenUpAndResumes) {
  ASSERT_TRUE(
      packages_->setStandingFault(published_.packages.at("data/big.pak"),
                                  "stallat:1048576,stall:40,times:1"));
  EXPECT_EQ(install(), 0);
  expectEveryFile();
  EXPECT_LE(packageBytesServed(), packageBytes_ * 11 / 10);
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
