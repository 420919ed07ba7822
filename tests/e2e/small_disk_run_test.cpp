// A package that unpacks to more than the install folder's volume can hold:
// Program Files is a small tmpfs, and the package is a few hundred KB of
// LZMA2 that would unpack to 256 MiB. The installer must refuse the file
// before writing it, leave nothing of it behind, install the rest and say
// so with 2. Linux only, and only as root: it mounts the tmpfs itself.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/text.h"
#include "platform/file_system.h"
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
constexpr int64_t kBombBytes = int64_t{256} << 20;

// A tmpfs of `megabytes` MiB mounted over `folder` for the object's life.
class SmallVolume {
 public:
  SmallVolume(const std::string& folder, int megabytes) : folder_(folder) {
    const std::string options = "size=" + std::to_string(megabytes) + "m";
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0,
                       options.c_str()) == 0;
    if (!mounted_)
      error_ = std::strerror(errno);
  }
  ~SmallVolume() {
    if (mounted_)
      ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

class SmallDiskRunTest : public RunTest {
 protected:
  // Publishes the product in `productFolder` (its packages made with
  // `compression`; empty: the packager's default), mounts a tmpfs of
  // `megabytes` MiB over Program Files for the rest of the test and runs a
  // silent install into it. Its exit code; -1 (with a failure) when a step
  // on the way failed.
  int installOnSmallVolume(const std::string& productFolder,
                           const std::string& compression,
                           int megabytes) {
    test_support::ProductToPublish publish;
    publish.folder = productFolder;
    publish.compression = compression;
    std::string error;
    if (!test_support::publishProduct(server(), publish, &error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    if (!world_->moveKnownFolders("Program Files", "Desktop")) {
      ADD_FAILURE() << "Program Files could not be moved";
      return -1;
    }
    world_->removeAfterwards("korvel", "Korvel");
    volume_ = std::make_unique<SmallVolume>(world_->movedProgramFiles(),
                                            megabytes);
    if (!volume_->mounted()) {
      ADD_FAILURE() << world_->movedProgramFiles() << ": " << volume_->error();
      return -1;
    }
    const platform::ProcessId id =
        startInstaller(installerProgram(), {"-slient"});
    test::ProcessGuard guard(id);
    if (id == 0) {
      ADD_FAILURE() << "the installer did not start";
      return -1;
    }
    const InstallerExit exit = waitForInstaller(id, kInstallLimitMs);
    EXPECT_TRUE(exit.ended);
    return exit.ended ? exit.code : -1;
  }

  std::unique_ptr<SmallVolume> volume_;
};

TEST_F(SmallDiskRunTest, AnArchiveBombLargerThanTheVolumeIsRefusedAndNothingOfItStays) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting the small volume needs root";
  test::TempDir product("korvel-bomb-product");
  ASSERT_TRUE(makeProductWith(product.path(), {}));
  {
    // Sparse: the packager reads zeros that take no room here.
    platform::File bomb(
        std::fopen((product.path() + "/bomb.bin").c_str(), "wb"));
    ASSERT_TRUE(bomb);
    bomb.reset();
    fs::resize_file(fs::u8path(product.path()) / "bomb.bin", kBombBytes);
  }
  // 96 MiB: the product's small files fit, 256 MiB does not.
  EXPECT_EQ(installOnSmallVolume(product.path(), "", 96), 2);
  const std::string dir = world_->installDir("korvel");
  const std::string& programFiles = world_->movedProgramFiles();

  // Every other file is in place; of the bomb, nothing, under any name.
  const fs::path installed = fs::u8path(ansiToUtf8(dir));
  for (const auto& entry : fs::recursive_directory_iterator(
           fs::u8path(product.path()))) {
    if (!entry.is_regular_file() || entry.path().filename() == "bomb.bin")
      continue;
    const fs::path relative = entry.path().lexically_relative(product.path());
    EXPECT_TRUE(fs::is_regular_file(installed / relative)) << relative;
  }
  uintmax_t largest = 0;
  for (const auto& entry : fs::recursive_directory_iterator(programFiles)) {
    EXPECT_EQ(entry.path().filename().u8string().find("bomb"),
              std::string::npos)
        << entry.path();
    // The uninstaller is the installer's own copy, whatever its size.
    if (entry.is_regular_file() && entry.path().filename() != "Uninstall.exe")
      largest = std::max(largest, entry.file_size());
  }
  EXPECT_LT(largest, uintmax_t{16} << 20);
}

// A product that does not fit the volume at all: a silent run says so with
// 7 before it asks for any package, and writes nothing there.
TEST_F(SmallDiskRunTest, AProductLargerThanTheVolumeEndsWith7BeforeAnyDownload) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting the small volume needs root";
  test::TempDir product("korvel-large-product");
  ASSERT_TRUE(makeProductWith(product.path(), {}));
  {
    platform::File large(
        std::fopen((product.path() + "/large.bin").c_str(), "wb"));
    ASSERT_TRUE(large);
    const std::string bytes = test_support::patternBytes(int64_t{24} << 20, 5);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), large.get()),
              bytes.size());
  }
  // 32 MiB: the 24 MiB package fits, but not with room to unpack it.
  EXPECT_EQ(installOnSmallVolume(product.path(), "copy", 32), 7);
  const std::string& programFiles = world_->movedProgramFiles();
  for (const auto& request : server().requests())
    EXPECT_EQ(request.path.find("download/files/"), std::string::npos)
        << request.path;
  for (const auto& entry : fs::recursive_directory_iterator(programFiles))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
