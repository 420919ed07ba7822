// The sample product as the tests and the demo use it: published on the
// local maker server by the packaging tool, installed by the download
// pipeline and started as the installer starts the product.

#include "support/sample_product.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "deploy_test_util.h"
#include "download/download_manager.h"
#include "download/http_client.h"
#include "install/product_launch.h"
#include "platform/environment.h"
#include "platform/module.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class SampleProductTest : public test_support::MakerServerTest {
 protected:
  void SetUp() override {
    MakerServerTest::SetUp();
    ASSERT_TRUE(CHttpClient::globalInit());
    previousServer_ =
        platform::environmentVariable(settings::kServerOverrideVariable);
    platform::setEnvironmentVariable(
        settings::kServerOverrideVariable,
        server().base() + "/files/" + server().name());
  }
  void TearDown() override {
    platform::setEnvironmentVariable(settings::kServerOverrideVariable,
                                     previousServer_);
  }

  std::string previousServer_;
};

TEST_F(SampleProductTest, InstallsAndRecordsItsStart) {
  const std::vector<std::string> files = test_support::sampleProductFiles();
  // The main executable and data files in sub-folders, one of them named
  // in Chinese.
  EXPECT_EQ(files,
            (std::vector<std::string>{
                "Korvel.exe", "data/levels/level1.dat", "data/readme.txt",
                "data/\xE5\x85\xB3\xE5\x8D\xA1/level2.txt",  // 关卡
                "plugins/render.cfg"}));
  std::string error;
  ASSERT_TRUE(test_support::publishSampleProduct(server(), &error)) << error;

  test::TempFolder root;
  const std::string installDir = root.ansi() + platform::kPathSeparator +
                                 "Korvel App" + platform::kPathSeparator;
  CDownloadManager manager;
  manager.setInstallDir(installDir.c_str());
  int status = 0;
  testing::internal::CaptureStdout();
  manager.run([&](int code, const char*) { status = code; });
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 1) << log;
  EXPECT_EQ(manager.progressBytes(), manager.totalBytes());
  for (const std::string& file : files) {
    EXPECT_EQ(readAll(fs::path(installDir) / fs::u8path(file)),
              readAll(fs::path(test_support::sampleProductFolder()) /
                      fs::u8path(file)))
        << file;
  }

  const std::string exe = installDir + "Korvel.exe";
  ASSERT_TRUE(startProduct(exe, installDir));
  const std::string record = installDir + test_support::kSampleProductRecord;
  std::vector<test_support::SampleProductStart> starts;
  for (int i = 0; i < 200 && starts.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    starts = test_support::readSampleProductStarts(record);
  }
  ASSERT_EQ(starts.size(), 1u);
  // The quoted path is its one argument, the install folder its working
  // folder.
  EXPECT_EQ(starts[0].arguments, std::vector<std::string>{exe});
  EXPECT_TRUE(fs::equivalent(starts[0].workingFolder,
                             installDir.substr(0, installDir.size() - 1)))
      << starts[0].workingFolder;
}

}  // namespace
}  // namespace korvel
