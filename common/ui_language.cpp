#include "common/ui_language.h"

#include <atomic>

#include "common/log.h"
#include "common/text.h"
#include "platform/ui_language.h"

namespace korvel {

namespace {

constexpr auto kUnknownLanguageLog = KORVEL_SCRAMBLE_FORMAT(
    "-lang %s is not a language of the installer (zh, en): %s is used\n");

std::atomic<UiLanguage> g_language{UiLanguage::kChinese};

}  // namespace

UiLanguage uiLanguage() {
  return g_language.load(std::memory_order_relaxed);
}

void setUiLanguage(UiLanguage language) {
  g_language.store(language, std::memory_order_relaxed);
}

const char* uiLanguageCode(UiLanguage language) {
  return language == UiLanguage::kEnglish ? "en" : "zh";
}

bool parseUiLanguage(const std::string& code, UiLanguage* language) {
  for (UiLanguage known : {UiLanguage::kChinese, UiLanguage::kEnglish}) {
    if (equalsIgnoringAsciiCase(code, uiLanguageCode(known))) {
      *language = known;
      return true;
    }
  }
  return false;
}

UiLanguage userUiLanguage() {
  return platform::userReadsChinese() ? UiLanguage::kChinese
                                      : UiLanguage::kEnglish;
}

UiLanguage chooseUiLanguage(const std::string& requested) {
  UiLanguage language = userUiLanguage();
  if (!requested.empty()) {
    UiLanguage named = language;
    if (parseUiLanguage(requested, &named)) {
      language = named;
    } else {
      logLine(kUnknownLanguageLog, printableText(requested).c_str(),
              uiLanguageCode(language));
    }
  }
  setUiLanguage(language);
  return language;
}

}  // namespace korvel
