// A product whose file names an address cannot carry raw (a blank, Chinese
// letters, a Chinese folder), published by the packager into the folder of
// a plain static server (nginx) and installed from there: what the
// installer asks for must be what a static server maps to the file, with no
// logic of ours in between. Linux only: the packager writes the tree's raw
// code-page bytes, which the Linux file system keeps as they are.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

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

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

std::string firstLine(const fs::path& path) {
  std::string line;
  std::ifstream in(path);
  std::getline(in, line);
  return line;
}

class StaticServerRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    if (HasFatalFailure())
      return;
    state_ = std::make_unique<test::TempDir>("korvel-static");
    ASSERT_EQ(runServerScript("start"), 0) << "see " << state_->path();
    url_ = firstLine(fs::u8path(state_->file("url")));
    root_ = firstLine(fs::u8path(state_->file("root")));
    ASSERT_FALSE(url_.empty());
  }

  void TearDown() override {
    if (state_)
      runServerScript("stop");
    RunTest::TearDown();
  }

  int runServerScript(const std::string& command) {
    const platform::ProcessId id = test::startHelper(
        {KORVEL_STATIC_SERVER_SCRIPT, command, "--state-dir", state_->path()},
        KORVEL_PYTHON3);
    int code = -1;
    if (id == 0 || !platform::waitForProcessExit(id, 30000, &code))
      return -1;
    return code;
  }

  std::unique_ptr<test::TempDir> state_;
  std::string url_;
  std::string root_;
};

TEST_F(StaticServerRunTest, NamesThatAnAddressMustEncodeInstallFromNginx) {
  test::TempDir product("korvel-names-product");
  std::error_code error;
  fs::copy(fs::u8path(test_support::sampleProductFolder()),
           fs::u8path(product.path()), fs::copy_options::recursive, error);
  ASSERT_FALSE(error) << error.message();
  fs::remove(fs::u8path(product.path()) / test_support::kSampleProductRecord);
  const std::string added[] = {"core lib.dll", "readme 说明.txt",
                               "数据/资源.dat", "100% #1&+.txt"};
  for (const std::string& name : added) {
    const fs::path path = fs::u8path(product.path()) / fs::u8path(name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "the file " << name << "\n";
  }

  test_support::ProductToPublish publish;
  publish.folder = product.path();
  publish.staticFolder = root_ + "/" + server().name();
  publish.staticAddress = url_ + "/" + server().name() + "/";
  std::string failure;
  ASSERT_TRUE(test_support::publishProduct(server(), publish, &failure))
      << failure;

  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  const platform::ProcessId id = startInstaller(installerProgram(), {"-slient"});
  test::ProcessGuard guard(id);
  const InstallerExit exit = waitForInstaller(id, kInstallLimitMs);
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);

  // Every file of the product, byte for byte, under its own name.
  const fs::path root = fs::u8path(product.path());
  const fs::path installed = fs::u8path(ansiToUtf8(dir));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file())
      continue;
    const fs::path relative = entry.path().lexically_relative(root);
    ++files;
    EXPECT_EQ(bytesOf(entry.path()), bytesOf(installed / relative))
        << relative.u8string();
  }
  EXPECT_GE(files, 5u);

  // nginx was asked for every package and had each.
  const std::string access = bytesOf(fs::u8path(state_->file("access.log")));
  EXPECT_NE(access.find("/core%20lib.dll HTTP"), std::string::npos) << access;
  EXPECT_EQ(access.find("\" 404 "), std::string::npos) << access;
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
