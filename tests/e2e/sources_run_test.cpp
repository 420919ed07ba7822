// Silent installs of a product of 45 MB (one file over 16 MiB, fetched in
// ranges) whose packages have several sources: the download server first,
// then mirrors, and a local folder. The download server fails in the ways
// servers fail (503 to everything, refusing connections, going down in the
// middle of transfers), a mirror serves one damaged package, and a folder
// laid out by the installer itself serves an install with the maker's
// server stopped.
//
// Two servers are one server under two names here (127.0.0.1 and
// localhost: the installer keeps servers apart by scheme, host and port),
// or a server of the test's own (OriginServer) that it stops. The packages
// live in spaces of their own, so each server's record is the package
// download's alone.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/manifest.h"
#include "download/package_sources.h"
#include "download/source_folder.h"
#include "platform/module.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "support/origin_server.h"
#include "support/sample_product.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::OriginServer;
using test_support::ServerSpace;
using test_support::viaLocalhost;
using PackageHome = test_support::ProductToPublish::PackageHome;

constexpr unsigned kInstallLimitMs = 180000;
constexpr int64_t kMiB = 1024 * 1024;
// What a dead download server may add to an install, in all.
constexpr int kMostDelayMs = 10000;

// A file's whole text; empty when it cannot be read.
std::string textOf(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

size_t countOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + 1))
    ++n;
  return n;
}

// The body bytes a space's server sent for it, all paths together.
int64_t bytesServed(const ServerSpace& space) {
  int64_t sum = 0;
  for (const auto& path : space.linkStats().bodyBytes)
    sum += path.second;
  return sum;
}

class SourcesRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    if (HasFatalFailure())
      return;
    // Folders that outlive a world are made outside every world's
    // temporary folder, which goes with it.
    world_.reset();
    product_ = std::make_unique<test::TempDir>("korvel-sources-product");
    layout_ = std::make_unique<test::TempDir>("korvel-layout");
    world_ = std::make_unique<InstallerWorld>(*maker_);
    // The sample product (its program is started at the end), one file
    // over 16 MiB, two of 10 MiB and twenty small ones.
    std::error_code error;
    fs::copy(fs::u8path(test_support::sampleProductFolder()),
             fs::u8path(product_->path()), fs::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
    fs::remove(
        fs::u8path(product_->path()) / test_support::kSampleProductRecord,
        error);
    addFile("data/big.pak", 20 * kMiB + 12345, 1);
    addFile("data/one.pak", 10 * kMiB, 2);
    addFile("data/two.pak", 10 * kMiB + 1, 3);
    for (int i = 0; i < 20; ++i)
      addFile("data/small/" + std::to_string(i) + ".dat", 100000 + i,
              10 + static_cast<uint32_t>(i));
  }

  void addFile(const std::string& relative, int64_t size, uint32_t seed) {
    const fs::path path = fs::u8path(product_->path()) / fs::u8path(relative);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = test_support::patternBytes(size, seed);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Publishes the product with its packages at `homes`, in that order;
  // the manifest, settings, skin and API stay in the run's space.
  void publish(const std::vector<PackageHome>& homes) {
    test_support::ProductToPublish product;
    product.folder = product_->path();
    product.compression = "copy";  // packing 45 MB must not take long
    product.threadCount = -1;      // every file at once: the bound decides
    product.homes = homes;
    std::string error;
    ASSERT_TRUE(test_support::publishProduct(server(), product, &error))
        << error;
    Manifest manifest;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(readManifest(
        maker_->fetch("download/" + kManifestLocalName.str()), &manifest));
    ::testing::internal::GetCapturedStdout();
    packageBytes_ = manifest.totalBytes;
    entries_.clear();
    for (const ManifestRecord& record : manifest.records)
      entries_.push_back(makeDownloadEntry(record));
  }

  static PackageHome home(const ServerSpace& space, bool byLocalhost = false) {
    const std::string address = space.fileUrl("download/");
    return PackageHome{&space, byLocalhost ? viaLocalhost(address) : address};
  }

  // The manifest published again with the url elements of the server
  // `server` left out: the same product from the other sources alone.
  void publishWithout(const std::string& server) {
    std::string text = maker_->fetch("download/" + kManifestLocalName.str());
    const std::string open = "<url>" + server + "/";
    for (size_t at = text.find(open); at != std::string::npos;
         at = text.find(open, at)) {
      const size_t end = text.find("</url>", at);
      ASSERT_NE(end, std::string::npos);
      text.erase(at, end + 6 - at);
    }
    ASSERT_TRUE(maker_->putManifest(text));
  }

  // A silent install with `extra` switches, to its end, in a world of its
  // own; its log is in log_.
  InstallerExit install(const std::vector<std::string>& extra = {}) {
    world_.reset();
    world_ = std::make_unique<InstallerWorld>(*maker_);
    world_->removeAfterwards("korvel", "Korvel");
    return run(extra, true);
  }

  // A run of the installer program with `extra` switches (and -slient when
  // `silent`), its log in log_.
  InstallerExit run(const std::vector<std::string>& extra, bool silent) {
    const std::string logFile = world_->tempFolder() + "/korvel-run.log";
    std::error_code ignored;
    fs::remove(fs::u8path(logFile), ignored);
    std::vector<std::string> args{"-log", logFile};
    if (silent)
      args.push_back("-slient");
    args.insert(args.end(), extra.begin(), extra.end());
    const platform::ProcessId id = startInstaller(installerProgram(), args);
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u);
    const InstallerExit exit = waitForInstaller(id, kInstallLimitMs);
    EXPECT_TRUE(exit.ended) << "the installer did not end";
    log_ = textOf(logFile);
    return exit;
  }

  void expectEveryFile() {
    expectSameFiles(product_->path(), world_->installDir("korvel"));
  }

  // The entry of the product file `relative` ('/'-joined).
  const DownloadEntry& entryOf(const std::string& relative) {
    std::string path = relative;
    for (char& c : path) {
      if (c == '/')
        c = platform::kPathSeparator;
    }
    for (const DownloadEntry& entry : entries_) {
      if (entry.relativePath == path)
        return entry;
    }
    ADD_FAILURE() << "no item " << relative;
    return entries_.front();
  }

  // The package's path below a space ("download/files/...").
  static std::string packagePath(const DownloadEntry& entry) {
    return entry.url.substr(entry.url.find("/download/") + 1);
  }

  std::unique_ptr<test::TempDir> product_;
  std::unique_ptr<test::TempDir> layout_;  // empty, for a layout run
  int64_t packageBytes_ = 0;
  std::vector<DownloadEntry> entries_;
  std::string log_;
};

// A download server that answers 503 to everything, or that refuses every
// connection (stopped), costs its retries once: the install ends with 0,
// every file right, at most 10 s after the same install from the mirror
// alone.
TEST_F(SourcesRunTest, ADeadDownloadServerCostsAtMostTenSeconds) {
  const struct {
    const char* name;
    bool refusing;
  } cases[] = {{"503 to everything", false}, {"refusing connections", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSpace mirror;
    ServerSpace unavailable;
    std::unique_ptr<OriginServer> stopped;
    PackageHome primary;
    if (c.refusing) {
      stopped = std::make_unique<OriginServer>();
      ASSERT_TRUE(stopped->available());
      primary = home(stopped->space());
      primary.space = nullptr;
      ASSERT_TRUE(stopped->stop());
    } else {
      ASSERT_TRUE(unavailable.setStandingFault("", "status:503"));
      primary = home(unavailable);
      primary.space = nullptr;
    }
    publish({primary, home(mirror, true)});
    const std::string primaryServer = PackageSources::serverOf(primary.address);
    const std::string published =
        maker_->fetch("download/" + kManifestLocalName.str());

    publishWithout(primaryServer);
    const InstallerExit alone = install();
    EXPECT_EQ(alone.code, 0) << log_;
    expectEveryFile();

    ASSERT_TRUE(maker_->putManifest(published));
    const InstallerExit both = install();
    EXPECT_EQ(both.code, 0) << log_;
    expectEveryFile();
    EXPECT_LE(both.milliseconds, alone.milliseconds + kMostDelayMs)
        << "mirror alone " << alone.milliseconds << " ms";
    std::printf("%s: mirror alone %d ms, with the dead server first %d ms\n",
                c.name, alone.milliseconds, both.milliseconds);
    // Set aside once, for every file.
    EXPECT_EQ(countOf(log_, "source " + primaryServer + " set aside: "), 1u)
        << log_;
    if (!c.refusing) {
      // Each transfer in flight at the first failure made its own
      // attempts, and no later one made any.
      EXPECT_LE(unavailable.requests().size(), 3u * 16u);
    }
    EXPECT_LE(bytesServed(mirror), 2 * packageBytes_ * 11 / 10);
  }
}

// A download server that goes down in the middle of the transfers, after
// each connection has brought 4 MiB: the transfers in flight go on at the
// mirror from their first missing byte, so both together send hardly more
// than the packages.
TEST_F(SourcesRunTest, TransfersMoveToTheMirrorWhenTheServerGoesDown) {
  OriginServer primary;
  ASSERT_TRUE(primary.available());
  ServerSpace mirror;
  publish({home(primary.space()), home(mirror)});
  // Every answer stops after 4 MiB (those of the packages that are
  // larger); the server is stopped once they all have.
  for (const DownloadEntry& entry : entries_) {
    if (entry.size > 4 * kMiB) {
      ASSERT_TRUE(primary.space().setStandingFault(
          packagePath(entry), "stallat:4194304,stall:600"));
    }
  }

  world_->removeAfterwards("korvel", "Korvel");
  const std::string logFile = world_->tempFolder() + "/korvel-run.log";
  const platform::ProcessId id =
      startInstaller(installerProgram(), {"-slient", "-log", logFile});
  test::ProcessGuard guard(id);
  ASSERT_NE(id, 0u);
  // What the primary has sent: the answers that ended, and 4 MiB for each
  // that waits.
  const auto sent = [&primary] {
    int64_t bytes = 0;
    for (const test_support::RequestRecord& record : primary.space().requests())
      bytes += record.end > 1e299 ? 4 * kMiB : record.bytes;
    return bytes;
  };
  int64_t before = -1;
  int64_t now = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (int steady = 0; steady < 30;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the primary never settled: " << now << " bytes";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = sent();
    steady = now >= 4 * kMiB && now == before ? steady + 1 : 0;
    before = now;
  }
  const int64_t fromPrimary = now;
  ASSERT_TRUE(primary.stop());

  const InstallerExit exit = waitForInstaller(id, kInstallLimitMs);
  ASSERT_TRUE(exit.ended);
  log_ = textOf(logFile);
  EXPECT_EQ(exit.code, 0) << log_;
  expectEveryFile();
  const int64_t fromMirror = bytesServed(mirror);
  std::printf("primary %lld, mirror %lld, packages %lld bytes\n",
              static_cast<long long>(fromPrimary),
              static_cast<long long>(fromMirror),
              static_cast<long long>(packageBytes_));
  EXPECT_GE(fromPrimary, 4 * kMiB);
  EXPECT_LE(fromPrimary + fromMirror, packageBytes_ * 11 / 10);
  // At least one transfer went on from its first missing byte: a range
  // that starts inside a file's 16 MiB piece.
  bool resumed = false;
  for (const test_support::RequestRecord& record : mirror.requests()) {
    if (record.range.compare(0, 6, "bytes=") != 0)
      continue;
    const long long first = std::stoll(record.range.substr(6));
    resumed = resumed || first % (16 * kMiB) != 0;
  }
  EXPECT_TRUE(resumed) << log_;
  EXPECT_NE(log_.find("set aside: "), std::string::npos) << log_;
}

// A mirror that serves one damaged package (the large one, in ranges):
// its SHA-256 is not the published one, so that mirror is set aside and
// the package comes from the next source; the install ends with 0.
TEST_F(SourcesRunTest, ADamagedPackageOnAMirrorComesFromTheNext) {
  ServerSpace unavailable;
  ASSERT_TRUE(unavailable.setStandingFault("", "status:503"));
  ServerSpace first;
  OriginServer second;
  ASSERT_TRUE(second.available());
  PackageHome primary = home(unavailable);
  primary.space = nullptr;
  publish({primary, home(first, true), home(second.space())});
  const DownloadEntry& big = entryOf("data/big.pak");
  std::string package;
  long status = 0;
  ASSERT_TRUE(test_support::plainGet(first.fileUrl(packagePath(big)), &package,
                                     &status));
  ASSERT_EQ(package.size(), static_cast<size_t>(big.size));
  package[package.size() / 3] ^= 0x01;
  ASSERT_TRUE(first.put(packagePath(big), package));

  const InstallerExit exit = install();
  EXPECT_EQ(exit.code, 0) << log_;
  expectEveryFile();
  const std::string firstServer = PackageSources::serverOf(big.mirrorUrls[0]);
  const std::string secondServer = PackageSources::serverOf(big.mirrorUrls[1]);
  EXPECT_NE(
      log_.find("source " + firstServer +
                " set aside: it served a package whose SHA-256 is not the "
                "published one; going on from " +
                secondServer + " at byte 0"),
      std::string::npos)
      << log_;
  EXPECT_GE(second.space().linkStats().bodyBytes[packagePath(big)], big.size);
}

// A layout made by the installer, then an install from it with the
// maker's server stopped: skin, manifest, settings and packages come from
// the folder, and the install ends with 0.
TEST_F(SourcesRunTest, AnInstallFromALayoutNeedsNoServer) {
  world_.reset();
  OriginServer origin;
  ASSERT_TRUE(origin.available());
  MakerSpace originMaker(origin.space());
  ASSERT_TRUE(originMaker.publishSkin());
  test_support::ProductToPublish product;
  product.folder = product_->path();
  product.compression = "copy";
  product.threadCount = -1;
  std::string error;
  ASSERT_TRUE(test_support::publishProduct(origin.space(), product, &error))
      << error;
  world_ = std::make_unique<InstallerWorld>(originMaker);
  world_->removeAfterwards("korvel", "Korvel");
  const test::TempDir& layout = *layout_;

  const InstallerExit laid = run({"-layout", layout.path()}, false);
  ASSERT_TRUE(laid.ended);
  EXPECT_EQ(laid.code, 0) << log_;
  EXPECT_TRUE(textOf(layout.file(kManifestLocalName.str())) ==
              originMaker.fetch("download/" + kManifestLocalName.str()));
  EXPECT_TRUE(fs::is_regular_file(
      fs::u8path(layout.file(kManifestLocalName.str() + ".minisig"))));
  EXPECT_TRUE(
      fs::is_regular_file(fs::u8path(layout.path()) / "skins" / "korvel.zip"));
  size_t packages = 0;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::u8path(layout.path()) / "files"))
    packages += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(packages, test_support::sampleProductFiles().size() + 23);
  // Nothing was installed.
  EXPECT_FALSE(fs::exists(fs::u8path(world_->installDir("korvel"))));

  ASSERT_TRUE(origin.stop());
  const InstallerExit installed = run({"-source", layout.path()}, true);
  ASSERT_TRUE(installed.ended);
  EXPECT_EQ(installed.code, 0) << log_;
  expectEveryFile();
  EXPECT_NE(log_.find("download manifest from the source folder"),
            std::string::npos)
      << log_;
  EXPECT_NE(log_.find("skin: from the source folder"), std::string::npos)
      << log_;
  EXPECT_EQ(log_.find("from the network"), std::string::npos) << log_;
}

// A layout that lacks one package: the install from it takes that one
// from the network, and asks the network for nothing else of the
// download.
TEST_F(SourcesRunTest, APackageTheLayoutLacksComesFromTheNetwork) {
  ServerSpace packages;
  publish({home(packages)});
  const test::TempDir& layout = *layout_;
  const InstallerExit laid = run({"-layout", layout.path()}, false);
  ASSERT_TRUE(laid.ended);
  ASSERT_EQ(laid.code, 0) << log_;
  const DownloadEntry& big = entryOf("data/big.pak");
  const fs::path missing =
      fs::u8path(layout.path()) / fs::u8path(SourceFolder::packagePath(big));
  ASSERT_TRUE(fs::remove(missing)) << missing;
  const size_t downloadAsked = [this] {
    size_t n = 0;
    for (const auto& record : maker_->fileRequests())
      n += record.path.compare(0, 9, "download/") == 0 ? 1 : 0;
    return n;
  }();
  const size_t packagesAsked = packages.requests().size();

  const InstallerExit exit = install({"-source", layout.path()});
  EXPECT_EQ(exit.code, 0) << log_;
  expectEveryFile();
  std::vector<std::string> asked;
  const std::vector<test_support::RequestRecord> requests = packages.requests();
  for (size_t i = packagesAsked; i < requests.size(); ++i)
    asked.push_back(requests[i].path.substr(requests[i].path.rfind('/') + 1) +
                    " " + requests[i].range);
  EXPECT_EQ(asked,
            (std::vector<std::string>{
                "big.pak bytes=0-16777215",
                "big.pak bytes=16777216-" + std::to_string(big.size - 1)}));
  size_t downloadAskedNow = 0;
  for (const auto& record : maker_->fileRequests())
    downloadAskedNow += record.path.compare(0, 9, "download/") == 0 ? 1 : 0;
  EXPECT_EQ(downloadAskedNow, downloadAsked);
  EXPECT_NE(log_.find("big.pak: not in the source folder"), std::string::npos)
      << log_;
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
