// Diagnostic log lines: formatted printing to standard output, one line per
// event, in the exact formats the program defines (the format carries its own
// line end). A GUI process has no console, so the lines are seen only when
// the debug console is open or standard output is redirected, or in the log
// file that the command line may name (openLogFile).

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

// Holds the calling thread's log lines while it lives instead of writing
// them, so that work done ahead on another thread can put its lines into
// the log at the point where they belong (writeLogText). Captures nest: the
// innermost one takes the lines.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines held so far; the capture goes on empty.
  std::string take();

 private:
  friend void logLineV(const char* format, va_list args);
  friend void writeLogText(const std::string& text);
  std::string lines_;
  LogCapture* outer_;
};

// Writes lines as they were held (a LogCapture's text) to the log in one
// piece, or into the calling thread's own capture when it has one.
void writeLogText(const std::string& text);

// From now on every line also goes to the file at `path` (ANSI), appended
// as UTF-8 and flushed with each write, so the file holds every line written
// before the process ends however it ends. Replaces a file opened before.
// False when the file cannot be opened for appending (the log then goes to
// standard output alone).
bool openLogFile(const std::string& path);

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
