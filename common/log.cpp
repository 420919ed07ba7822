#include "common/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "common/text.h"
#include "platform/file_system.h"

namespace korvel {

namespace {

thread_local LogCapture* t_capture = nullptr;

// The log file of the command line, written under its lock. It stays open
// until the process ends: the object is never destroyed, so a line logged
// while static objects go still finds it (each line is flushed).
std::mutex g_fileLock;
platform::File& logFile() {
  static platform::File* file = new platform::File();
  return *file;
}

// Writes text (whole lines, ANSI) to standard output and the log file.
void emit(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::lock_guard<std::mutex> guard(g_fileLock);
  if (std::FILE* file = logFile().get()) {
    const std::string utf8 = ansiToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
  }
}

}  // namespace

bool openLogFile(const std::string& path) {
  platform::File file = platform::openFile(path, "ab");
  if (!file)
    return false;
  std::lock_guard<std::mutex> guard(g_fileLock);
  logFile() = std::move(file);
  return true;
}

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
  emit(text);
}

void logLineV(const char* format, va_list args) {
  if (format == nullptr)
    return;
  if (t_capture != nullptr) {
    t_capture->lines_ += formatTextV(format, args);
    return;
  }
  emit(formatTextV(format, args));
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
