// Texts in both languages and the choice of the run's language.

#include "common/ui_text.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

class UiTextTest : public ::testing::Test {
 protected:
  void TearDown() override { setUiLanguage(UiLanguage::kChinese); }
};

constexpr auto kText = KORVEL_SCRAMBLE_TEXTS("安装完成", "Installed");
constexpr auto kFormat =
    KORVEL_SCRAMBLE_FORMATS("还需 %d 秒，共 %s", "%d s left of %s");

TEST_F(UiTextTest, TheRunsLanguagePicksTheText) {
  // Until start-up chooses, the program speaks Chinese, byte for byte the
  // UTF-8 of its source.
  EXPECT_EQ(uiLanguage(), UiLanguage::kChinese);
  EXPECT_EQ(kText.str(), "\xE5\xAE\x89\xE8\xA3\x85\xE5\xAE\x8C\xE6\x88\x90");
  EXPECT_EQ(formatText(kFormat, 5, "3 MB"), "还需 5 秒，共 3 MB");
  setUiLanguage(UiLanguage::kEnglish);
  EXPECT_EQ(kText.str(), "Installed");
  EXPECT_EQ(std::string(kText.reveal().c_str()), "Installed");
  EXPECT_EQ(formatText(kFormat, 5, "3 MB"), "5 s left of 3 MB");
  // Either language on request, whatever the run's.
  EXPECT_EQ(kText.str(UiLanguage::kChinese), "安装完成");
  EXPECT_EQ(formatText(kFormat, UiLanguage::kChinese, 1, "x"),
            "还需 1 秒，共 x");
}

TEST_F(UiTextTest, LanguageCodesAndTheChoiceAtStartUp) {
  const struct {
    const char* code;
    bool known;
    UiLanguage language;
  } codes[] = {
      {"zh", true, UiLanguage::kChinese},
      {"ZH", true, UiLanguage::kChinese},
      {"en", true, UiLanguage::kEnglish},
      {"eN", true, UiLanguage::kEnglish},
      {"", false, UiLanguage::kChinese},
      {"fr", false, UiLanguage::kChinese},
      {"zh-CN", false, UiLanguage::kChinese},
      {" en", false, UiLanguage::kChinese},
  };
  for (const auto& c : codes) {
    UiLanguage language = UiLanguage::kChinese;
    EXPECT_EQ(parseUiLanguage(c.code, &language), c.known) << c.code;
    EXPECT_EQ(language, c.language) << c.code;
  }

  // A named language wins over the user's; an unknown one is logged and
  // the user's stands, as without the switch.
  const UiLanguage users = userUiLanguage();
  EXPECT_EQ(chooseUiLanguage("EN"), UiLanguage::kEnglish);
  EXPECT_EQ(uiLanguage(), UiLanguage::kEnglish);
  EXPECT_EQ(chooseUiLanguage("zh"), UiLanguage::kChinese);
  EXPECT_EQ(chooseUiLanguage(""), users);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(chooseUiLanguage("fr\n"), users);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, std::string("-lang fr\\x0A is not a language of the "
                             "installer (zh, en): ") +
                     uiLanguageCode(users) + " is used\n");
  EXPECT_EQ(uiLanguage(), users);
}

}  // namespace
}  // namespace korvel
