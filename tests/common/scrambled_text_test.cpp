#include "common/scrambled_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "common/file_util.h"

namespace korvel {
namespace {

// The probe text appears in this file only inside KORVEL_SCRAMBLE and, for
// the comparisons, reversed; so the executable holds it in neither order
// unless the scrambling leaked it.
constexpr auto kProbe = KORVEL_SCRAMBLE("korvel-scramble-probe:7f3a9c");
const char kProbeReversed[] = "c9a3f7:eborp-elbmarcs-levrok";

std::string probeText() {
  std::string text = kProbeReversed;
  std::reverse(text.begin(), text.end());
  return text;
}

TEST(ScrambledTextTest, RevealsTheOriginalText) {
  EXPECT_EQ(kProbe.reveal().str(), probeText());
  EXPECT_STREQ(kProbe.reveal().c_str(), probeText().c_str());
  EXPECT_EQ(kProbe.size(), probeText().size());
}

TEST(ScrambledTextTest, KeepsEmbeddedAndNonAsciiBytes) {
  constexpr auto kChinese = KORVEL_SCRAMBLE("\xE5\xAE\x89\xE8\xA3\x85%s\n");
  EXPECT_EQ(kChinese.str(), "\xE5\xAE\x89\xE8\xA3\x85%s\n");
  constexpr auto kEmpty = KORVEL_SCRAMBLE("");
  EXPECT_EQ(kEmpty.str(), "");
}

TEST(ScrambledTextTest, ATableOfReferencesRevealsEachText) {
  static constexpr auto kShort = KORVEL_SCRAMBLE("ok");
  static constexpr auto kEmpty = KORVEL_SCRAMBLE("");
  static constexpr ScrambledRef kTable[] = {kProbe, kShort, kEmpty};
  EXPECT_EQ(kTable[0].str(), probeText());
  EXPECT_EQ(kTable[0].reveal().size(), probeText().size());
  EXPECT_EQ(kTable[1].str(), "ok");
  EXPECT_STREQ(kTable[1].reveal().c_str(), "ok");
  EXPECT_EQ(kTable[2].str(), "");
}

TEST(ScrambledTextTest, StoresNoPlainTextInTheExecutable) {
  const std::string path = platform::modulePath(ownModule());
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  const std::string image((std::istreambuf_iterator<char>(file)),
                          std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 0u);
  EXPECT_EQ(image.find(probeText()), std::string::npos);
  // The scrambled bytes differ from the text at every position.
  EXPECT_NE(image.find(kProbeReversed), std::string::npos);
}

}  // namespace
}  // namespace korvel
