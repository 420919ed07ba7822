// Whole runs over a product folder whose "plugins" folder someone has
// replaced by a link (a symbolic link on Linux, a junction under Wine) to
// a folder outside it that holds files of the same names: an uninstall, an
// upgrade that drops a file below it and a repair of a file below it
// touch nothing outside, say so in the log, and end as for a file that is
// not in place.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/file_links.h"
#include "platform/module.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/sample_product.h"
#include "ui/running_instance.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kRunLimitMs = 90000;
constexpr char kLinkedFolder[] = "plugins";

fs::path native(const std::string& ansiPath) {
  return fs::u8path(ansiToUtf8(ansiPath));
}

// Every file below `folder` with its bytes, by path below it.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) {
      files[fs::relative(it->path(), folder).generic_u8string()] =
          readFile(utf8ToAnsi(it->path().u8string()));
    }
  }
  return files;
}

class LinkedFolderRunTest : public RunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunTest::SetUp());
    dir_ = world_->installDir("korvel");
    world_->removeAfterwards("korvel", "Korvel");
  }
  void TearDown() override {
    // Before the world removes the product folder, so that no removal can
    // follow the link.
    platform::removeLink(linkPath());
    RunTest::TearDown();
  }

  int run(const std::string& program, const std::vector<std::string>& args) {
    const platform::ProcessId id = startInstaller(program, args);
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u) << program;
    if (id == 0)
      return -1;
    const InstallerExit exit = waitForInstaller(id, kRunLimitMs);
    EXPECT_TRUE(exit.ended) << program << " did not end";
    // A silent install starts the product; it must have ended before the
    // folder changes again.
    EXPECT_TRUE(
        waitUntil([] { return !isProcessRunning("Korvel.exe"); }, 30000));
    return exit.code;
  }

  // Publishes the sample product with small files under `extra`.
  void publish(const std::vector<std::string>& extra) {
    std::error_code ignored;
    fs::remove_all(fs::u8path(product_.path()), ignored);
    ASSERT_TRUE(makeProductWith(product_.path(), extra));
    test_support::ProductToPublish publish;
    publish.folder = product_.path();
    std::string error;
    ASSERT_TRUE(test_support::publishProduct(server(), publish, &error))
        << error;
  }

  // A silent install of what is published, which must succeed.
  void install() { ASSERT_EQ(run(installerProgram(), {"-slient"}), 0); }

  std::string linkPath() const { return dir_ + kLinkedFolder; }

  // Moves the product's linked folder outside, with `change` applied to
  // what is moved, and puts a link to it in its place. Skips the test
  // where the system makes no links.
  void replaceByLink(
      const std::function<void(const fs::path&)>& change = nullptr) {
    const fs::path real = native(linkPath());
    const fs::path target = native(outside_.path()) / "kept";
    fs::copy(real, target, fs::copy_options::recursive);
    fs::remove_all(real);
    if (change)
      change(target);
    before_ = filesIn(target);
    ASSERT_FALSE(before_.empty());
    std::string error;
    if (!platform::makeFolderLink(linkPath(), utf8ToAnsi(target.u8string()),
                                  &error))
      GTEST_SKIP() << "no link to a folder can be made here: " << error;
  }

  // Nothing outside the product folder has changed.
  void expectOutsideUnchanged() {
    EXPECT_EQ(filesIn(native(outside_.path()) / "kept"), before_);
  }

  std::string logFile() const { return world_->tempFolder() + "/run.log"; }
  std::string log() const { return readFile(utf8ToAnsi(logFile())); }
  // The log line part that names a refusal of the link.
  std::string refusal() const {
    return "passes through the link " + ansiToUtf8(linkPath());
  }

  std::string dir_;
  test::TempDir product_{"korvel-linked-product"};
  test::TempDir outside_{"korvel-outside"};
  std::map<std::string, std::string> before_;
};

// The record names plugins/render.cfg: the uninstall refuses it, says
// which entry it left (code 8), and removes the link itself, which the
// record names as a folder, never what it leads to.
TEST_F(LinkedFolderRunTest, AnUninstallRemovesNothingThroughTheLink) {
  ASSERT_NO_FATAL_FAILURE(publish({}));
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_NO_FATAL_FAILURE(replaceByLink());
  if (IsSkipped())
    return;

  EXPECT_EQ(run(dir_ + "Uninstall.exe", {"-slient", "-log", logFile()}), 8);
  expectOutsideUnchanged();
  const std::string text = log();
  const std::string left =
      ansiToUtf8(linkPath() + platform::kPathSeparator + "render.cfg");
  EXPECT_NE(
      text.find("#### " + left + " can't be removed: refused, it " + refusal()),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("removed " + left), std::string::npos) << text;
  EXPECT_FALSE(platform::isLink(linkPath()));
  EXPECT_FALSE(fs::exists(native(linkPath())));
}

// The new version no longer has plugins/old/gone.dll: the upgrade leaves
// it where the link leads. The file it would place below the link is
// refused, so the upgrade is not whole and is rolled back (code 2), and a
// rolled-back upgrade drops nothing at all.
TEST_F(LinkedFolderRunTest, AnUpgradeDropsNothingThroughTheLink) {
  ASSERT_NO_FATAL_FAILURE(publish({"plugins/old/gone.dll"}));
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_NO_FATAL_FAILURE(replaceByLink());
  if (IsSkipped())
    return;
  ASSERT_NO_FATAL_FAILURE(publish({}));

  EXPECT_EQ(run(installerProgram(), {"-slient", "-log", logFile()}), 2);
  expectOutsideUnchanged();
  const std::string text = log();
  EXPECT_NE(text.find("render.cfg refused: it " + refusal()), std::string::npos)
      << text;
  EXPECT_NE(text.find("#### the upgrade is not whole"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("gone.dll is no longer part of the product"),
            std::string::npos)
      << text;
  EXPECT_TRUE(platform::isLink(linkPath()));
}

// A damaged plugins/render.cfg is fetched again, but never written where
// the link leads (code 2).
TEST_F(LinkedFolderRunTest, ARepairWritesNothingThroughTheLink) {
  ASSERT_NO_FATAL_FAILURE(publish({}));
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_NO_FATAL_FAILURE(replaceByLink([](const fs::path& target) {
    std::ofstream(target / "render.cfg", std::ios::binary) << "damaged";
  }));
  if (IsSkipped())
    return;

  EXPECT_EQ(run(installerProgram(), {"-slient", "-log", logFile()}), 2);
  expectOutsideUnchanged();
  const std::string text = log();
  EXPECT_NE(text.find("render.cfg refused: it " + refusal()), std::string::npos)
      << text;
  // The rest of the product is in place.
  EXPECT_TRUE(fs::is_regular_file(native(dir_) / "data" / "readme.txt"));
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
