// printf-style formatting whose formats the compiler checks.
//
// Most formats of the program are scrambled fixed texts (scrambled_text.h),
// revealed only at run time, so a printf attribute on the function that
// takes them would check nothing. KORVEL_SCRAMBLE_FORMAT keeps the literal
// for the compiler: every use of the format with arguments instantiates a
// call that is checked exactly like printf's and never runs, while the
// revealed copy does the work.
//
//   constexpr auto kGreeting = KORVEL_SCRAMBLE_FORMAT("hello %s\n");
//   logLine(kGreeting, name);                  // log.h
//   std::string text = formatText(kGreeting, name);
//
// A wrong argument (an int for %s, a std::string, one too few) is a compile
// warning, which the build turns into an error.

#ifndef COMMON_FORMAT_H_
#define COMMON_FORMAT_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/scrambled_text.h"

// The printf attribute for the C library the program links: MinGW's own
// printf family (ANSI stdio) speaks the GNU dialect.
#if defined(__MINGW_PRINTF_FORMAT)
#define KORVEL_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#elif defined(__GNUC__)
#define KORVEL_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#else
#define KORVEL_PRINTF_FORMAT(format_index, first_argument)
#endif

namespace korvel {

namespace internal {

// Does nothing: calls to it exist only for the compiler's format check.
inline void checkFormat(const char*, ...) KORVEL_PRINTF_FORMAT(1, 2);
inline void checkFormat(const char*, ...) {}

// formatText for a revealed format that the compiler has already checked.
std::string formatChecked(const char* format, ...);

}  // namespace internal

// A scrambled printf format with the check of its literal. `Check` is a
// lambda made by KORVEL_SCRAMBLE_FORMAT.
template <size_t N, typename Check>
class ScrambledFormat : public ScrambledText<N> {
 public:
  constexpr ScrambledFormat(const char (&text)[N], uint32_t seed, Check check)
      : ScrambledText<N>(text, seed), check_(check) {}

  // Instantiates the compile-time check of the literal with these
  // arguments; runs nothing.
  template <typename... Args>
  void check(const Args&... args) const {
    check_(args...);
  }

 private:
  Check check_;
};

template <size_t N, typename Check>
constexpr ScrambledFormat<N, Check> makeScrambledFormat(const char (&text)[N],
                                                        uint32_t seed,
                                                        Check check) {
  return ScrambledFormat<N, Check>(text, seed, check);
}

// The printf-style text of `format` with `args`.
std::string formatText(const char* format, ...) KORVEL_PRINTF_FORMAT(1, 2);
std::string formatTextV(const char* format, va_list args);

template <size_t N, typename Check, typename... Args>
std::string formatText(const ScrambledFormat<N, Check>& format,
                       const Args&... args) {
  format.check(args...);
  return internal::formatChecked(format.reveal().c_str(), args...);
}

}  // namespace korvel

// Scrambles a printf format literal at compile time (as KORVEL_SCRAMBLE) and
// keeps its check for the compiler.
#define KORVEL_SCRAMBLE_FORMAT(literal)                          \
  ::korvel::makeScrambledFormat(                                 \
      literal,                                                   \
      ::korvel::internal::hashText(literal, sizeof(literal) - 1, \
                                   __LINE__ * 2654435761u),      \
      [](const auto&... args) {                                  \
        if (false)                                               \
          ::korvel::internal::checkFormat(literal, args...);     \
      })

#endif  // COMMON_FORMAT_H_
