// Conversions between UTF-8, wide text and the system's ANSI code page.
//
// Wide text is std::wstring: UTF-16 on Windows, UTF-32 on POSIX. The ANSI
// code page is the system's own on Windows; the POSIX stand-in always uses
// code page 936 (the code page of the product's target systems), through
// iconv, so both targets convert the same way.
//
// None of these fail: UTF-8 that cannot be decoded becomes U+FFFD, ANSI
// bytes that are not valid in the code page become '?', and a character the
// code page cannot hold becomes the code page's default character '?'. The
// POSIX stand-in follows what Windows does in each case.

#ifndef PLATFORM_TEXT_CODEC_H_
#define PLATFORM_TEXT_CODEC_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {
namespace platform {

// UTF-8 to wide text. A byte that cannot start a sequence, a stray
// continuation byte, a sequence cut short, and a lead byte with a second
// byte out of its range (overlong forms, surrogates, values past U+10FFFF)
// each become one U+FFFD.
std::wstring utf8ToWide(std::string_view utf8);

// Wide text to UTF-8. Unpaired UTF-16 surrogates become U+FFFD.
std::string wideToUtf8(std::wstring_view wide);

// Wide text to the ANSI code page, without best-fit substitutes: each UTF-16
// unit the code page cannot hold becomes '?' (so a character past U+FFFF
// becomes "??").
std::string wideToAnsi(std::wstring_view wide);

// ANSI text of the given length to wide text. A byte sequence that is not
// valid in the code page becomes '?'.
std::wstring ansiToWide(const char* text, size_t length);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_TEXT_CODEC_H_
