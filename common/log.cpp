#include "common/log.h"

#include <cstdio>

namespace korvel {

void logLineV(const char* format, va_list args) {
  if (format == nullptr)
    return;
  std::vprintf(format, args);
  std::fflush(stdout);
}

void logLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logLineV(format, args);
  va_end(args);
}

namespace internal {

void logChecked(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logLineV(format, args);
  va_end(args);
}

void writeErrorLine(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace internal
}  // namespace korvel
