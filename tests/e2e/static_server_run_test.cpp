// A product whose file names an address cannot carry raw (a blank, Chinese
// letters, a Chinese folder), published by the packager into the folder of
// a plain static server (nginx) and installed from there: what the
// installer asks for must be what a static server maps to the file, with no
// logic of ours in between. Linux only: the packager writes the tree's raw
// code-page bytes, which the Linux file system keeps as they are.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/text.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "support/sample_product.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kInstallLimitMs = 90000;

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
  ASSERT_TRUE(makeProductWith(product.path(), awkwardFileNames()));

  test_support::ProductToPublish publish;
  publish.folder = product.path();
  publish.staticFolder = root_ + "/" + server().name();
  publish.staticAddress = url_ + "/" + server().name() + "/";
  std::string failure;
  ASSERT_TRUE(test_support::publishProduct(server(), publish, &failure))
      << failure;

  ASSERT_TRUE(world_->moveKnownFolders("Program Files 程序", "桌面"));
  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  const platform::ProcessId id =
      startInstaller(installerProgram(), {"-slient"});
  test::ProcessGuard guard(id);
  const InstallerExit exit = waitForInstaller(id, kInstallLimitMs);
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);

  expectSameFiles(product.path(), dir);
  const fs::path installed = fs::u8path(ansiToUtf8(dir));

  // The shortcut starts the installed program.
  const std::string link =
      ansiToUtf8(platform::knownFolderPath(platform::KnownFolder::kDesktop)) +
      "/Korvel.desktop";
  const std::string exec =
      execProgram(desktopValue(test::readFileBytes(link), "Exec"));
  EXPECT_EQ(fs::u8path(exec), installed / "Korvel.exe");
  EXPECT_TRUE(fs::is_regular_file(fs::u8path(exec))) << exec;

  // nginx was asked for every package and had each.
  const std::string access = test::readFileBytes(state_->file("access.log"));
  EXPECT_NE(access.find("/core%20lib.dll HTTP"), std::string::npos) << access;
  EXPECT_EQ(access.find("\" 404 "), std::string::npos) << access;
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
