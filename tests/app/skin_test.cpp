// The skin download against the local maker server (a namespace of its own
// per test, whose uploaded files are the skins; everything else answers
// 404), and the set-up of the UI kit from the downloaded archive.

#include "app/skin.h"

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
#include "download/http_client.h"
#include "platform/environment.h"
#include "support/maker_server.h"
#include "support/retry_waits.h"
#include "support/test_zip.h"
#include "ui/main_wnd.h"
#include "uikit/headless/headless.h"

namespace korvel {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CHttpClient::globalInit());
    dir_ = testing_support::freshTestFolder("korvel_app");
    oldTmp_ = platform::environmentVariable("TMPDIR");
    platform::setEnvironmentVariable("TMPDIR", dir_.string());
    ASSERT_TRUE(space_.available()) << "no maker server";
    // The skins of this test live in its namespace.
    setServer(space_.base() + "/files/" + space_.name());
  }
  void setServer(const std::string& base) {
    platform::setEnvironmentVariable(settings::kServerOverrideVariable, base);
  }
  void TearDown() override {
    platform::setEnvironmentVariable("TMPDIR", oldTmp_);
    platform::setEnvironmentVariable(settings::kServerOverrideVariable, "");
    std::filesystem::remove_all(dir_);
  }
  // The skin's path inside the namespace, from the profile's format.
  std::string pathOf(const std::string& id, bool test) {
    const std::string prefix = space_.base() + "/files/" + space_.name() + "/";
    return skinAddress(id, test).substr(prefix.size());
  }
  // The paths the server was asked for, inside the namespace.
  std::vector<std::string> asked() {
    std::vector<std::string> paths;
    const std::string prefix = "/files/" + space_.name() + "/";
    for (const auto& r : space_.requests()) {
      if (r.path.compare(0, prefix.size(), prefix) == 0)
        paths.push_back(r.path.substr(prefix.size()));
    }
    return paths;
  }

  test_support::ServerSpace space_;
  std::filesystem::path dir_;
  std::string oldTmp_;
};

TEST_F(SkinTest, AVariantWithoutSkinFallsBackToTheDefaultAfterOneTry) {
  ASSERT_TRUE(space_.put(pathOf("korvel", false), "default skin"));
  ASSERT_TRUE(downloadSkin("variant7", false));
  EXPECT_EQ(asked(), (std::vector<std::string>{pathOf("variant7", false),
                                               pathOf("korvel", false)}));
  EXPECT_EQ(skinArchivePath(), (dir_ / "skin.zip").string());
  EXPECT_EQ(readFile(skinArchivePath()), "default skin");
}

TEST_F(SkinTest, TheDefaultIdInAnyCaseIsTriedOnce) {
  EXPECT_FALSE(downloadSkin("KORVEL", false));
  EXPECT_EQ(asked(), std::vector<std::string>{pathOf("KORVEL", false)});
}

TEST_F(SkinTest, TheTestEnvironmentUsesTheTestAddressesForBoth) {
  ASSERT_TRUE(space_.put(pathOf("korvel", true), "test skin"));
  ASSERT_TRUE(downloadSkin("variant7", true));
  EXPECT_EQ(asked(), (std::vector<std::string>{pathOf("variant7", true),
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

TEST_F(SkinTest, AnErrorPageIsNeverTakenForTheSkin) {
  // The server base may carry a query, which the rest of the address then
  // extends: here it makes every skin address answer 503.
  ASSERT_TRUE(space_.put(pathOf("variant7", false), "a skin"));
  setServer(space_.fileUrl(pathOf("variant7", false), "status:503") + "&to=");
  test_support::RecordedRetryWaits recorded;
  // The product's skin, then the default one, each asked three times: no
  // skin can be had, which is the no-skin path of the start-up.
  EXPECT_FALSE(downloadSkin("variant7", false));
  EXPECT_EQ(asked().size(), 6u);
  EXPECT_FALSE(std::filesystem::exists(skinArchivePath()));
}

TEST_F(SkinTest, TheDefaultSkinBuildsTheMainWindow) {
  std::string zip = readFile(KORVEL_SKIN_ZIP);
  ASSERT_TRUE(space_.put(pathOf("korvel", false), zip));
  ASSERT_TRUE(downloadSkin("korvel", false));
  setupUiResources();
  FakeServices services;
  InstallState state;
  auto* wnd = new CMainWnd(state, false, services);
  ASSERT_NE(wnd->create(nullptr, "x", uikit::kWsOverlappedWindow, 0), nullptr);
  EXPECT_NE(wnd->pageTabs, nullptr);
  wnd->sendUiMessage(uikit::kWmClose);
  EXPECT_EQ(uikit::messageLoop(), 0);
  uikit::ResourceManager::instance().reset();
}

}  // namespace
}  // namespace korvel
