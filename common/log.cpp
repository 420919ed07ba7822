#include "common/log.h"

#include <cstdarg>
#include <cstdio>

namespace korvel {

void logLine(const char* format, ...) {
  if (format == nullptr)
    return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace korvel
