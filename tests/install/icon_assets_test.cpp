/*
 * Checks how the two image files belonging to an installation are named, addressed, fetched and
 * stored. The fixture prepares a local test server and an install folder with a blank in its name.
 * A test then sets the base name or the defaulted-id flag, calls fetchIconAssets, and compares the
 * files on disk with the paths the server recorded. The parameterized tests at the end only build
 * addresses from a fixed server base, so they cover the encoding of the base name without any
 * download.
 */
#include "install/icon_assets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "api_space.h"
#include "download/download_manager.h"
#include "download/http_client.h"
#include "platform/module.h"
#include "platform_test_support.h"
#include "support/maker_server.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

class IconAssetsTest : public test_support::MakerServerTest {
 protected:
  // The base class goes first because ApiSpace is built on server(). installDir_ ends with a
  // separator, since file names are appended to it directly, as in installDir_ + "Korvel.exe".
  void SetUp() override {
    MakerServerTest::SetUp();
    ASSERT_TRUE(CHttpClient::globalInit());
    api_ = std::make_unique<test::ApiSpace>(server());
    installDir_ = dir_.file("Korvel App") + platform::kPathSeparator;
    fs::create_directories(installDir_);
    state_.installDir = installDir_;
    state_.productExePath = installDir_ + "Korvel.exe";
  }

  // The paths the namespace was asked for, below its base.
  std::vector<std::string> askedPaths() {
    std::vector<std::string> paths;
    const std::string prefix = "/files/" + server().name();
    // The prefix is cut off by its length and not compared, so this holds only while each recorded
    // request lies below "/files/<name>". A request for "/files/<name>/assets/.png" comes out as
    // "/assets/.png".
    for (const test_support::RequestRecord& record : server().requests())
      paths.push_back(record.path.substr(prefix.size()));
    return paths;
  }

  test::TempDir dir_{"korvel assets"};
  // A pointer, because the object can only be made in SetUp, once the server is available.
  std::unique_ptr<test::ApiSpace> api_;
  std::string installDir_;
  InstallState state_;
};

TEST_F(IconAssetsTest, WithoutProductIdTheOwnIconIsWrittenAndNothingFetched) {
  // This flag alone decides that nothing is requested: the base name is just as empty in
  // AnEmptyBaseNameLeavesOnlyTheSuffixes, where both requests go out.
  state_.idDefaulted = true;
  CDownloadManager downloads;
  fetchIconAssets(state_, downloads);
  // Group 129 as an ICO file: header, one entry, the 16936-byte image.
  EXPECT_EQ(iconFilePath(state_), installDir_ + ".ico");
  EXPECT_EQ(fs::file_size(iconFilePath(state_)), 6u + 16u + 16936u);
  EXPECT_TRUE(askedPaths().empty());
}

TEST_F(IconAssetsTest, BothAssetsAreFetchedByTheirBaseName) {
  // The two contents differ, so writing one asset under the other's name would fail the
  // comparisons below.
  const std::string icon = "ICO-bytes", image = "PNG-bytes";
  ASSERT_TRUE(server().put("assets/korvel_blue.ico", icon));
  ASSERT_TRUE(server().put("assets/korvel_blue.png", image));
  state_.assetBaseName = "korvel_blue";
  CDownloadManager downloads;
  fetchIconAssets(state_, downloads);

  EXPECT_EQ(test::readFileBytes(installDir_ + "korvel_blue.ico"), icon);
  EXPECT_EQ(test::readFileBytes(installDir_ + "korvel_blue.png"), image);
  // The second asset first, then the icon.
  EXPECT_EQ(askedPaths(),
            (std::vector<std::string>{"/assets/korvel_blue.png",
                                      "/assets/korvel_blue.ico"}));
}

TEST_F(IconAssetsTest, AnEmptyBaseNameLeavesOnlyTheSuffixes) {
  CDownloadManager downloads;
  fetchIconAssets(state_, downloads);
  EXPECT_EQ(iconFilePath(state_), installDir_ + ".ico");
  EXPECT_EQ(secondAssetFilePath(state_), installDir_ + ".png");
  EXPECT_EQ(askedPaths(),
            (std::vector<std::string>{"/assets/.png", "/assets/.ico"}));
}

TEST_F(IconAssetsTest, ABaseNameFromTheServerCannotLeaveTheInstallFolder) {
  // Where a plain join would end up: the install folder is one level below dir_, so "../evil.ico"
  // seen from there is this path. The separator becomes '_' instead, which gives ".._evil.ico"
  // inside the folder.
  const std::string outside = dir_.file("evil.ico");
  state_.assetBaseName = std::string("..") + platform::kPathSeparator + "evil";
  CDownloadManager downloads;
  fetchIconAssets(state_, downloads);
  // The local name stays in the folder; the server's 404 page for the
  // strange address is written nowhere.
  EXPECT_EQ(iconFilePath(state_), installDir_ + ".._evil.ico");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(iconFilePath(state_)));
}

struct AssetUrlCase {
  const char* name;
  std::string assetBaseName;
  std::string icon;  // what follows the server base
  std::string second;
};

// Letters, digits and "-._~" pass unchanged, and other bytes become %XX. In "../x?y#z" the '/',
// '?' and '#' turn into %2F, %3F and %23, so the name can neither add a path level nor start a
// query or fragment.
const AssetUrlCase kUrlCases[] = {
    {"plain", "korvel_blue", "/assets/korvel_blue.ico",
     "/assets/korvel_blue.png"},
    {"empty", "", "/assets/.ico", "/assets/.png"},
    {"unreserved kept", "a-b.c_d~e", "/assets/a-b.c_d~e.ico",
     "/assets/a-b.c_d~e.png"},
    {"separators and query", "../x?y#z", "/assets/..%2Fx%3Fy%23z.ico",
     "/assets/..%2Fx%3Fy%23z.png"},
    {"blank and percent", "a b%s", "/assets/a%20b%25s.ico",
     "/assets/a%20b%25s.png"},
    // 科尔 in code page 936, sent as UTF-8.
    {"chinese", "\xBF\xC6\xB6\xFB", "/assets/%E7%A7%91%E5%B0%94.ico",
     "/assets/%E7%A7%91%E5%B0%94.png"},
};

class AssetUrlTest : public ::testing::TestWithParam<AssetUrlCase> {};

TEST_P(AssetUrlTest, TheBaseNameIsTheOnlyVariablePart) {
  const AssetUrlCase& c = GetParam();
  // Must stay alive for both calls below, which take their server base from this variable.
  test::ScopedEnvironment server(settings::kServerOverrideVariable,
                                 "http://127.0.0.1:9");
  EXPECT_EQ(iconAssetUrl(c.assetBaseName), "http://127.0.0.1:9" + c.icon);
  EXPECT_EQ(secondAssetUrl(c.assetBaseName), "http://127.0.0.1:9" + c.second);
}

INSTANTIATE_TEST_SUITE_P(Names,
                         AssetUrlTest,
                         ::testing::ValuesIn(kUrlCases),
                         [](const ::testing::TestParamInfo<AssetUrlCase>& i) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "blank and percent" becomes "blank_and_percent". Two cases
                           // must not end up with the same name.
                           std::string name;
                           for (const char* p = i.param.name; *p; ++p)
                             name +=
                                 std::isalnum(static_cast<unsigned char>(*p))
                                     ? *p
                                     : '_';
                           return name;
                         });

}  // namespace
}  // namespace korvel
