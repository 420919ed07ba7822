// The language of the user's interface, as the system tells it: whether
// the user reads Chinese. On Windows it is the user's UI language
// (GetUserDefaultUILanguage), Chinese for any locale of the Chinese
// primary language (simplified or traditional, any region). The POSIX
// stand-in reads the locale variables in the order gettext does
// (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG; the first that is set and not
// empty decides, and of LANGUAGE its first entry): a value starting with
// "zh" is Chinese.

#ifndef PLATFORM_UI_LANGUAGE_H_
#define PLATFORM_UI_LANGUAGE_H_

namespace korvel {
namespace platform {

// True when the user's interface language is Chinese; false for any other
// and when the system does not say.
bool userReadsChinese();

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_UI_LANGUAGE_H_
