// A silent run that the software which started it stops with SIGTERM: the
// installer program as a child process (Linux; a signal has no Windows
// counterpart that another program could send a GUI process), stopped
// while a package downloads and while one is unpacked. It stops in order
// within moments and ends with 10; what arrived stays in the package cache
// for the next run, the product folder holds only whole files and no
// temporary one, and nothing is recorded or registered as installed.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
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
using Clock = std::chrono::steady_clock;

// Text of `bytes` bytes that PPMd compresses well but unpacks slowly
// (about 15 MB/s): lines of made-up words.
std::string slowText(size_t bytes) {
  std::mt19937 random(5);
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string word;
    const int length = 2 + static_cast<int>(random() % 8);
    for (int c = 0; c < length; ++c)
      word.push_back(static_cast<char>('a' + random() % 26));
    words.push_back(word);
  }
  std::string text;
  text.reserve(bytes + 128);
  while (text.size() < bytes) {
    for (int i = 0; i < 12; ++i) {
      text += words[random() % words.size()];
      text.push_back(i == 11 ? '\n' : ' ');
    }
  }
  return text;
}

class StopSignalRunTest : public RunTest {
 protected:
  enum class Moment { kDownloading, kUnpacking };

  // Publishes the sample product with held/held.bin (large and slow to
  // unpack for kUnpacking; its download never ends for kDownloading),
  // starts a silent run, gives it SIGTERM at that moment, and checks its
  // end.
  void stopDuring(Moment moment) {
    test::TempDir product("korvel-signal-product");
    ASSERT_TRUE(makeProductWith(product.path(), {"held/held.bin"}));
    if (moment == Moment::kUnpacking) {
      std::ofstream(fs::u8path(product.path()) / "held" / "held.bin",
                    std::ios::binary)
          << slowText(48 << 20);
    }
    test_support::ProductToPublish publish;
    publish.folder = product.path();
    publish.compression = "ppmd";
    std::string error;
    test_support::PublishedProduct published;
    ASSERT_TRUE(
        test_support::publishProduct(server(), publish, &error, &published))
        << error;
    const std::string held = published.packages.at("held/held.bin");
    if (moment == Moment::kDownloading) {
      ASSERT_TRUE(maker_->setStandingFault(held, "stall:60,stallat:0"));
    }
    size_t productFiles = 0;
    for (const auto& item :
         fs::recursive_directory_iterator(fs::u8path(product.path())))
      productFiles += item.is_regular_file() ? 1 : 0;

    const std::string dir = world_->installDir("korvel");
    world_->removeAfterwards("korvel", "Korvel");
    const std::string temp = world_->tempFolder();
    test::TempDir logs("korvel-signal-log");
    const std::string log = logs.file("setup.log");
    const platform::ProcessId id =
        startInstaller(installerProgram(), {"-slient", "-log", log});
    test::ProcessGuard guard(id);
    ASSERT_NE(id, 0u);
    const fs::path temporary =
        fs::u8path(ansiToUtf8(dir)) / "held" / "held.bin.tmp";
    auto reached = [&] {
      if (moment == Moment::kUnpacking)
        return fs::exists(temporary);
      // Every package but the held one has arrived.
      bool asked = false;
      for (const auto& record : maker_->fileRequests())
        asked = asked || record.path == held;
      return asked && cachedPackages(temp).size() + 1 >= productFiles;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!reached() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(reached());
    const size_t kept = cachedPackages(temp).size();

    const auto stopped = Clock::now();
    ASSERT_EQ(kill(static_cast<pid_t>(id), SIGTERM), 0);
    int code = -1;
    ASSERT_TRUE(platform::waitForProcessExit(id, 30000, &code));
    const double seconds =
        std::chrono::duration<double>(Clock::now() - stopped).count();
    std::printf("stopped by SIGTERM in %.0f ms\n", seconds * 1000);
    EXPECT_EQ(code, 10);
    // 2 s, and the analytics flush with the receiver answering at once.
    EXPECT_LT(seconds, 4.0);

    const std::string text = readFile(log);
    EXPECT_NE(text.find("a stop was requested from outside: the run stops\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("download manager: status 10, the run was stopped\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("run ended, exit code 10\n"), std::string::npos)
        << text;
    expectOnlyWholeFiles(product.path(), dir);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(fs::u8path(ansiToUtf8(dir)) / "held" / "held.bin"));
    EXPECT_FALSE(
        fs::exists(fs::u8path(ansiToUtf8(dir)) / "install_record.json"));
    EXPECT_FALSE(readRegistry(platform::RegistryHive::kLocalMachine,
                              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                              "Uninstall\\korvel",
                              "DisplayName")
                     .found);
    // What had arrived is kept for the next run.
    EXPECT_GE(cachedPackages(temp).size(), kept);
    EXPECT_GT(kept, 0u);
    ASSERT_TRUE(maker_->waitForEvent("installer_fail", 10000));
    for (const AnalyticsEvent& event : maker_->events()) {
      if (event.name == "installer_fail") {
        EXPECT_EQ(event.properties["error_text"].asString(),
                  "install failed err:10 cancelled");
      }
    }
  }
};

TEST_F(StopSignalRunTest, ASilentRunStoppedWhileItDownloadsEndsWith10) {
  stopDuring(Moment::kDownloading);
}

TEST_F(StopSignalRunTest, ASilentRunStoppedWhileItUnpacksEndsWith10) {
  stopDuring(Moment::kUnpacking);
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
