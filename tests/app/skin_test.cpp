// The skin download against a small HTTP server on loopback that serves
// skins by path and answers 404 for the others, and the set-up of the UI
// kit from the downloaded archive.

#include "app/skin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../ui/fake_services.h"
#include "common/build_settings.h"
#include "platform/environment.h"
#include "support/test_zip.h"
#include "ui/main_wnd.h"
#include "uikit/headless/headless.h"

namespace korvel {
namespace {

// One request per connection; answers from a table of path -> (status,
// body), 404 for the rest, and logs the paths asked for.
class SkinServer {
 public:
  SkinServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listener_, 16);
    socklen_t len = sizeof(addr);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SkinServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  void answer(const std::string& path, int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(lock_);
    answers_[path] = {status, body};
  }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(lock_);
    return paths_;
  }

 private:
  void serve() {
    while (!stop_) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0)
        return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
          break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const size_t start = request.find(' ') + 1;
      const std::string path =
          request.substr(start, request.find(' ', start) - start);
      std::pair<int, std::string> reply{404, "<html>not found</html>"};
      {
        std::lock_guard<std::mutex> lock(lock_);
        paths_.push_back(path);
        auto it = answers_.find(path);
        if (it != answers_.end())
          reply = it->second;
      }
      std::string response =
          "HTTP/1.1 " + std::to_string(reply.first) +
          " X\r\nContent-Length: " + std::to_string(reply.second.size()) +
          "\r\nConnection: close\r\n\r\n" + reply.second;
      send(fd, response.data(), response.size(), MSG_NOSIGNAL);
      close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<std::string> paths_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / "korvel_skin_test";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    oldTmp_ = platform::environmentVariable("TMPDIR");
    platform::setEnvironmentVariable("TMPDIR", dir_.string());
    platform::setEnvironmentVariable(settings::kServerOverrideVariable,
                                     server_.base());
  }
  void TearDown() override {
    platform::setEnvironmentVariable("TMPDIR", oldTmp_);
    platform::setEnvironmentVariable(settings::kServerOverrideVariable, "");
    std::filesystem::remove_all(dir_);
  }
  // The server path of a skin, from the profile's address format.
  std::string pathOf(const std::string& id, bool test) {
    return skinAddress(id, test).substr(server_.base().size());
  }

  SkinServer server_;
  std::filesystem::path dir_;
  std::string oldTmp_;
};

TEST_F(SkinTest, AVariantWithoutSkinFallsBackToTheDefaultAfterOneTry) {
  server_.answer(pathOf("korvel", false), 200, "default skin");
  ASSERT_TRUE(downloadSkin("variant7", false));
  EXPECT_EQ(server_.paths(),
            (std::vector<std::string>{pathOf("variant7", false),
                                      pathOf("korvel", false)}));
  EXPECT_EQ(skinArchivePath(), (dir_ / "skin.zip").string());
  EXPECT_EQ(readFile(skinArchivePath()), "default skin");
}

TEST_F(SkinTest, TheDefaultIdInAnyCaseIsTriedOnce) {
  EXPECT_FALSE(downloadSkin("KORVEL", false));
  EXPECT_EQ(server_.paths(), std::vector<std::string>{pathOf("KORVEL", false)});
}

TEST_F(SkinTest, TheTestEnvironmentUsesTheTestAddressesForBoth) {
  server_.answer(pathOf("korvel", true), 200, "test skin");
  ASSERT_TRUE(downloadSkin("variant7", true));
  EXPECT_EQ(server_.paths(),
            (std::vector<std::string>{pathOf("variant7", true),
                                      pathOf("korvel", true)}));
  EXPECT_NE(pathOf("korvel", true), pathOf("korvel", false));
}

TEST_F(SkinTest, AnOldArchiveIsOverwrittenNeverReused) {
  std::ofstream((dir_ / "skin.zip").string()) << "left from last time";
  EXPECT_FALSE(downloadSkin("variant7", false));
  EXPECT_NE(readFile((dir_ / "skin.zip").string()), "left from last time");
}

TEST_F(SkinTest, TheIdCannotLeaveItsPlaceInTheAddress) {
  const std::string address = skinAddress("a b/../x?y#z", false);
  EXPECT_NE(address.find("a%20b%2F..%2Fx%3Fy%23z"), std::string::npos)
      << address;
  EXPECT_EQ(address.find("/../"), std::string::npos);
}

TEST_F(SkinTest, AnErrorPageCountsAsDownloadedAndTheWindowThenEndsWith1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server_.answer(pathOf("variant7", false), 500, "<html>server error</html>");
  ASSERT_TRUE(downloadSkin("variant7", false));
  EXPECT_EQ(server_.paths().size(), 1u);
  EXPECT_EXIT(
      {
        uikit::SetLayoutFailureBox([](const std::string&, const std::string&) {
          std::fprintf(stderr, "layout failure box\n");
        });
        setupUiResources();
        FakeServices services;
        auto* wnd = new CMainWnd(InstallState(), false, services);
        wnd->Create(nullptr, "x", uikit::kWsOverlappedWindow, 0);
      },
      ::testing::ExitedWithCode(1), "layout failure box");
}

TEST_F(SkinTest, TheDefaultSkinBuildsTheMainWindow) {
  std::string zip = readFile(KORVEL_SKIN_ZIP);
  server_.answer(pathOf("korvel", false), 200, zip);
  ASSERT_TRUE(downloadSkin("korvel", false));
  setupUiResources();
  FakeServices services;
  auto* wnd = new CMainWnd(InstallState(), false, services);
  ASSERT_NE(wnd->Create(nullptr, "x", uikit::kWsOverlappedWindow, 0), nullptr);
  EXPECT_NE(wnd->pageTabs, nullptr);
  wnd->SendUiMessage(uikit::kWmClose);
  EXPECT_EQ(uikit::MessageLoop(), 0);
  uikit::CResourceManager::Instance().Reset();
}

}  // namespace
}  // namespace korvel
