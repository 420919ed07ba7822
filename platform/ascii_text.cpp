/*
 * Folds the case of ASCII letters by arithmetic on the character, without asking the locale, and
 * builds the comparisons on that. The narrow and wide equality overloads share one template, and
 * the prefix test that ignores case is the equality test applied to the start of the text.
 */
#include "platform/ascii_text.h"

namespace korvel {
namespace platform {

namespace {

template <typename Char>
Char lowered(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - 'A' + 'a')
                                          : c;
}

template <typename Char>
bool equalsIgnoringCase(std::basic_string_view<Char> a,
                        std::basic_string_view<Char> b) {
  // Equal lengths are settled first, so one index is valid in both views below.
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowered(a[i]) != lowered(b[i]))
      return false;
  }
  return true;
}

}  // namespace

char asciiLower(char c) {
  return lowered(c);
}

std::string asciiLower(std::string text) {
  for (char& c : text)
    c = lowered(c);
  return text;
}

std::string asciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return equalsIgnoringCase(a, b);
}

bool equalsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
  return equalsIgnoringCase(a, b);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so "ab" against the prefix "abc" compares two unequal
  // lengths and gives false.
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The length test must come first: the unsigned subtraction would wrap for a longer suffix and
  // substr would throw.
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

bool startsWithIgnoringAsciiCase(std::string_view text,
                                 std::string_view prefix) {
  return equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace platform
}  // namespace korvel
