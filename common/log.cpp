#include "common/log.h"

#include <cstdio>

namespace korvel {

namespace {

thread_local LogCapture* t_capture = nullptr;

}  // namespace

LogCapture::LogCapture() : outer_(t_capture) {
  t_capture = this;
}

LogCapture::~LogCapture() {
  t_capture = outer_;
}

std::string LogCapture::take() {
  std::string lines;
  lines.swap(lines_);
  return lines;
}

void writeLogText(const std::string& text) {
  if (text.empty())
    return;
  if (t_capture != nullptr) {
    t_capture->lines_ += text;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void logLineV(const char* format, va_list args) {
  if (format == nullptr)
    return;
  if (t_capture != nullptr) {
    t_capture->lines_ += formatTextV(format, args);
    return;
  }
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
