// Diagnostic log lines: formatted printing to standard output, one line per
// event, in the exact formats the program defines (the format carries its own
// line end). A GUI process has no console, so the lines are seen only when
// the debug console is open or standard output is redirected.

#ifndef COMMON_LOG_H_
#define COMMON_LOG_H_

#include <cstdarg>
#include <cstddef>
#include <string>

#include "common/format.h"

namespace korvel {

// printf-style; flushes so that a line is out before a crash or an exit.
// Never pass a secret as an argument.
void logLine(const char* format, ...) KORVEL_PRINTF_FORMAT(1, 2);
void logLineV(const char* format, va_list args);

namespace internal {
// logLine for a revealed format that the compiler has already checked.
void logChecked(const char* format, ...);
// Writes `text` to standard error and flushes it.
void writeErrorLine(const std::string& text);
}  // namespace internal

// logLine with a scrambled format (KORVEL_SCRAMBLE_FORMAT), checked at
// compile time against `args`.
template <size_t N, typename Check, typename... Args>
void logLine(const ScrambledFormat<N, Check>& format, const Args&... args) {
  format.check(args...);
  internal::logChecked(format.reveal().c_str(), args...);
}

// A diagnostic line on standard error (problems of the caller's input that a
// developer must see even without the debug console), with a scrambled
// format checked at compile time.
template <size_t N, typename Check, typename... Args>
void errorLine(const ScrambledFormat<N, Check>& format, const Args&... args) {
  internal::writeErrorLine(formatText(format, args...));
}

}  // namespace korvel

#endif  // COMMON_LOG_H_
