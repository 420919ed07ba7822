// Text helpers shared by every subsystem. The program keeps its texts in the
// system's ANSI code page (936 on the target systems); texts from servers
// arrive as UTF-8 and are converted here.

#ifndef COMMON_TEXT_H_
#define COMMON_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ascii_text.h"

namespace korvel {

// UTF-8 text to the ANSI code page, through wide text. A character the code
// page cannot hold, and each undecodable piece of the input, becomes the code
// page's default character '?'.
std::string utf8ToAnsi(const std::string& utf8);

// ANSI text to UTF-8, the inverse of utf8ToAnsi for texts the code page holds.
std::string ansiToUtf8(const std::string& ansi);

// ANSI text of `length` bytes to wide text (UTF-16 on Windows).
std::wstring ansiToWide(const char* text, size_t length);

// `text` as one line of a diagnostic: bytes outside printable ASCII, and the
// backslash, become \xNN, so text from outside cannot break the line or send
// control sequences to a console.
std::string printableText(const std::string& text);

// `bytes` as one piece of a URL's path or query: every byte outside the
// unreserved characters (ASCII letters, digits, - . _ ~) becomes %XX, so the
// piece cannot add path levels, a query, a fragment or a host.
std::string percentEncoded(const std::string& bytes);

// A copy of `text` with every occurrence of `from` replaced by `to`. After
// each replacement the search resumes one character after the start of the
// replaced occurrence, so text that the replacement forms with what follows
// it is searched again. Where that rule would never end (a `to` that holds
// `from` past its first character) or would skip text (an empty `to`), the
// search resumes right after the inserted text instead. An empty `from`
// replaces nothing.
std::string replaceAll(const std::string& text,
                       const std::string& from,
                       const std::string& to);

// The ASCII case and prefix rules (platform/ascii_text.h): asciiLower and
// asciiUpper, equalsIgnoringAsciiCase, startsWith, endsWith and
// startsWithIgnoringAsciiCase. The platform layer, which cannot include
// this header, holds the one copy; every module above names them here.
using platform::asciiLower;
using platform::asciiUpper;
using platform::endsWith;
using platform::equalsIgnoringAsciiCase;
using platform::startsWith;
using platform::startsWithIgnoringAsciiCase;

}  // namespace korvel

#endif  // COMMON_TEXT_H_
