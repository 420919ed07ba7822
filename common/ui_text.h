// Fixed texts the user sees, in both of the program's languages.
//
// A text of a message box, a dialog, a status line or a window title is
// written once in Chinese and once in English beside it, and both are kept
// scrambled like every fixed text (scrambled_text.h). The run's language
// (ui_language.h) picks one when the text is used:
//
//   constexpr auto kDone = KORVEL_SCRAMBLE_TEXTS("安装完成", "Installed");
//   label->setText(utf8ToAnsi(kDone.str()));
//
//   constexpr auto kLeft = KORVEL_SCRAMBLE_FORMATS("还需 %d 秒", "%d s left");
//   std::string text = formatText(kLeft, seconds);
//
// Like the program's other texts they are UTF-8 in the source and shown in
// the ANSI code page. The English text must be ASCII (checked when it is
// compiled): ASCII is the same in every code page, so it shows alike on
// every system. Both formats of a pair are checked against the arguments
// of every use.

#ifndef COMMON_UI_TEXT_H_
#define COMMON_UI_TEXT_H_

#include <cstddef>
#include <string>
#include <type_traits>

#include "common/format.h"
#include "common/scrambled_text.h"
#include "common/ui_language.h"

namespace korvel {

namespace internal {

template <size_t N>
constexpr bool isAsciiLiteral(const char (&text)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80)
      return false;
  }
  return true;
}

}  // namespace internal

// A fixed text in Chinese and in English.
template <size_t NChinese, size_t NEnglish>
class UiText {
 public:
  constexpr UiText(const ScrambledText<NChinese>& chinese,
                   const ScrambledText<NEnglish>& english)
      : chinese_(chinese), english_(english) {}

  // The text in `language`, restored into a fresh buffer (UTF-8).
  RevealedText reveal(UiLanguage language) const {
    if (language == UiLanguage::kEnglish)
      return english_.reveal();
    return chinese_.reveal();
  }
  // The same in the run's language.
  RevealedText reveal() const { return reveal(uiLanguage()); }
  std::string str() const { return reveal().str(); }
  std::string str(UiLanguage language) const { return reveal(language).str(); }

 private:
  ScrambledText<NChinese> chinese_;
  ScrambledText<NEnglish> english_;
};

// A printf format in Chinese and in English; formatText below picks one.
template <typename Chinese, typename English>
class UiFormat {
 public:
  constexpr UiFormat(const Chinese& chinese, const English& english)
      : chinese_(chinese), english_(english) {}

  const Chinese& chinese() const { return chinese_; }
  const English& english() const { return english_; }

 private:
  Chinese chinese_;
  English english_;
};

template <size_t NChinese, size_t NEnglish, bool kEnglishIsAscii>
constexpr UiText<NChinese, NEnglish> makeUiText(
    const ScrambledText<NChinese>& chinese,
    const ScrambledText<NEnglish>& english,
    std::integral_constant<bool, kEnglishIsAscii>) {
  static_assert(kEnglishIsAscii, "an English text must be ASCII");
  return UiText<NChinese, NEnglish>(chinese, english);
}

template <typename Chinese, typename English, bool kEnglishIsAscii>
constexpr UiFormat<Chinese, English> makeUiFormat(
    const Chinese& chinese,
    const English& english,
    std::integral_constant<bool, kEnglishIsAscii>) {
  static_assert(kEnglishIsAscii, "an English format must be ASCII");
  return UiFormat<Chinese, English>(chinese, english);
}

// The text of the format of `language` with `args`; both formats are
// checked against them.
template <typename Chinese, typename English, typename... Args>
std::string formatText(const UiFormat<Chinese, English>& format,
                       UiLanguage language,
                       const Args&... args) {
  if (language == UiLanguage::kEnglish)
    return formatText(format.english(), args...);
  return formatText(format.chinese(), args...);
}

// The same in the run's language.
template <typename Chinese, typename English, typename... Args>
std::string formatText(const UiFormat<Chinese, English>& format,
                       const Args&... args) {
  return formatText(format, uiLanguage(), args...);
}

}  // namespace korvel

// A text the user sees, scrambled in both languages (Chinese first).
#define KORVEL_SCRAMBLE_TEXTS(chinese, english)           \
  ::korvel::makeUiText(                                   \
      KORVEL_SCRAMBLE(chinese), KORVEL_SCRAMBLE(english), \
      std::integral_constant<bool,                        \
                             ::korvel::internal::isAsciiLiteral(english)>())

// A printf format the user sees, scrambled in both languages, each checked
// like KORVEL_SCRAMBLE_FORMAT's.
#define KORVEL_SCRAMBLE_FORMATS(chinese, english)                       \
  ::korvel::makeUiFormat(                                               \
      KORVEL_SCRAMBLE_FORMAT(chinese), KORVEL_SCRAMBLE_FORMAT(english), \
      std::integral_constant<bool,                                      \
                             ::korvel::internal::isAsciiLiteral(english)>())

#endif  // COMMON_UI_TEXT_H_
