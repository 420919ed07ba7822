// ASCII case and prefix rules for texts that are not otherwise read: names
// compared the way Windows compares them (registry keys, window classes,
// paths), scheme and host names, file name suffixes. Only the letters A-Z
// and a-z change case; every other byte, the bytes of a double-byte
// character included, stays as it is. The platform layer's own copy, which
// common/text.h hands on to the code above it.

#ifndef PLATFORM_ASCII_TEXT_H_
#define PLATFORM_ASCII_TEXT_H_

#include <string>
#include <string_view>

namespace korvel {
namespace platform {

// `c` lowered when it is an ASCII capital letter, else `c`.
char asciiLower(char c);

// `text` with the ASCII letters A-Z lowered (or a-z raised).
std::string asciiLower(std::string text);
std::string asciiUpper(std::string text);

// Whether two texts are equal when ASCII letters are compared without
// their case; other characters must match exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool equalsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b);

// Whether `text` begins with `prefix` (ends with `suffix`), byte for byte.
// An empty prefix or suffix is in every text.
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

// Whether `text` begins with `prefix` when ASCII letters are compared
// without their case.
bool startsWithIgnoringAsciiCase(std::string_view text,
                                 std::string_view prefix);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_ASCII_TEXT_H_
