// The POSIX stand-in of the user's interface language: the locale
// variables in gettext's order.

#include "platform/ui_language.h"

#include <gtest/gtest.h>

#include "platform_test_support.h"

namespace korvel {
namespace {

TEST(UiLanguagePosixTest, TheFirstLocaleVariableSetDecides) {
  const struct {
    // A colon-separated list in which the first non-empty entry decides: "en_US:zh_CN" gives false
    // even with a Chinese LANG, ":zh" gives true, and ":" names no language, so LANG is asked.
    const char* language;
    // Outranks the two below but not the list above: en_GB here beats zh_CN in both, while
    // "zh_CN:en_US" in LANGUAGE beats en_US here.
    const char* all;
    const char* messages;
    const char* lang;
    bool chinese;
  } cases[] = {
      {"", "", "", "zh_CN.UTF-8", true},
      {"", "", "", "zh_TW.Big5", true},
      {"", "", "", "ZH_hk", true},
      {"", "", "", "en_US.UTF-8", false},
      {"", "", "", "C.UTF-8", false},
      {"", "", "", "", false},
      {"", "", "zh_CN.UTF-8", "en_US.UTF-8", true},
      {"", "en_GB.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", false},
      {"zh_CN:en_US", "en_US.UTF-8", "", "", true},
      {"en_US:zh_CN", "", "", "zh_CN.UTF-8", false},
      {":zh", "", "", "en_US.UTF-8", true},
      {":", "", "", "zh_CN.UTF-8", true},
      {"", "", "", "z", false},
  };
  for (const auto& c : cases) {
    // Each row sets all four variables, so the locale of the machine running the test cannot
    // decide a result.
    test::ScopedEnvironment language("LANGUAGE", c.language);
    test::ScopedEnvironment all("LC_ALL", c.all);
    test::ScopedEnvironment messages("LC_MESSAGES", c.messages);
    test::ScopedEnvironment lang("LANG", c.lang);
    EXPECT_EQ(platform::userReadsChinese(), c.chinese)
        << c.language << "|" << c.all << "|" << c.messages << "|" << c.lang;
  }
}

}  // namespace
}  // namespace korvel
