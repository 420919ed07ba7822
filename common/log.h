// Diagnostic log lines: formatted printing to standard output, one line per
// event, in the exact formats the program defines (the format carries its own
// line end). A GUI process has no console, so the lines are seen only when
// the debug console is open or standard output is redirected.

#ifndef COMMON_LOG_H_
#define COMMON_LOG_H_

namespace korvel {

// printf-style; flushes so that a line is out before a crash or an exit.
// Never pass a secret as an argument.
void logLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace korvel

#endif  // COMMON_LOG_H_
