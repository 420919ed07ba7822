// The language of the texts the user sees: Chinese or English. Every text
// of the program's own (message boxes, dialogs, status texts, formats)
// exists in both (ui_text.h), and the skin's text tables give the skin's
// texts in each (skin/README.md).
//
// The run's language is chosen once at start-up, before any window or box
// exists: the "-lang" switch when it names one of the two, else the user's
// interface language (Chinese for any Chinese locale, English otherwise).
// Until then it is Chinese, the language the program's texts were first
// written in. It may be read from any thread.

#ifndef COMMON_UI_LANGUAGE_H_
#define COMMON_UI_LANGUAGE_H_

#include <string>

namespace korvel {

enum class UiLanguage {
  kChinese,
  kEnglish,
};

// The run's language.
UiLanguage uiLanguage();
void setUiLanguage(UiLanguage language);

// The code a skin's text tables name the language by: "zh" or "en".
const char* uiLanguageCode(UiLanguage language);

// Reads a language code, "zh" or "en" in any letter case. False for
// anything else, and `language` is left alone.
bool parseUiLanguage(const std::string& code, UiLanguage* language);

// The user's interface language as the system tells it: Chinese for any
// Chinese locale, English for every other.
UiLanguage userUiLanguage();

// Chooses and sets the run's language: `requested` (the value of "-lang",
// empty when the switch was not given) when it names a language, else the
// user's. A value that names none is ignored with a log line. Returns the
// language chosen.
UiLanguage chooseUiLanguage(const std::string& requested);

}  // namespace korvel

#endif  // COMMON_UI_LANGUAGE_H_
