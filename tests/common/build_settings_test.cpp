#include "common/build_settings.h"

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace korvel {
namespace {

class BuildSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::environmentVariable(settings::kServerOverrideVariable);
  }
  void TearDown() override {
    platform::setEnvironmentVariable(settings::kServerOverrideVariable, saved_);
  }
  std::string saved_;
};

TEST_F(BuildSettingsTest, ResolvesTheServerPlaceholder) {
  platform::setEnvironmentVariable(settings::kServerOverrideVariable,
                                   "http://127.0.0.1:4321/");
  if (profile::kAllowServerOverride) {
    EXPECT_EQ(settings::serverBase(), "http://127.0.0.1:4321");
    EXPECT_EQ(settings::resolveServer("{server}/skins/%s.zip"),
              "http://127.0.0.1:4321/skins/%s.zip");
  } else {
    // A profile without the override ignores the environment.
    EXPECT_EQ(settings::serverBase(), profile::kServerBase.str());
  }
  EXPECT_EQ(settings::resolveServer("https://fixed.example/x"),
            "https://fixed.example/x");
}

TEST_F(BuildSettingsTest, FallsBackToTheProfileBase) {
  platform::setEnvironmentVariable(settings::kServerOverrideVariable, "");
  std::string base = profile::kServerBase.str();
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  EXPECT_EQ(settings::serverBase(), base);
  EXPECT_EQ(settings::resolveServer(profile::kSkinUrlTest).find("{server}"),
            std::string::npos);
}

}  // namespace
}  // namespace korvel
