#include "platform/console.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/scoped_handle_win.h"
#include "platform/text_codec.h"

namespace korvel {
namespace platform {

namespace {

bool writeToConsole(HANDLE console, const std::string& utf8) {
  const std::wstring wide = utf8ToWide(utf8);
  DWORD written = 0;
  return WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()),
                       &written, nullptr) &&
         written == wide.size();
}

bool writeAll(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done,
                   static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
}

// `text` with Windows line ends, for files and pipes.
std::string withCarriageReturns(const std::string& text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n')
      lines.push_back('\r');
    lines.push_back(c);
  }
  return lines;
}

}  // namespace

bool writeToCallerConsole(const std::string& text) {
  std::fflush(stdout);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE &&
      GetFileType(output) != FILE_TYPE_UNKNOWN) {
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode))
      return writeToConsole(output, text);
    return writeAll(output, withCarriageReturns(text));
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS))
    return false;
  bool written = false;
  {
    ScopedHandle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    // The shell that started a GUI program does not wait for it, and has
    // written its prompt by now: the text starts on a line of its own.
    written = console && writeToConsole(console.get(), "\n" + text);
  }
  FreeConsole();
  return written;
}

bool openConsole(const char* outputDevice,
                 const char* outputMode,
                 const char* inputDevice,
                 const char* inputMode) {
  if (!AllocConsole())
    return false;
  // A stream that cannot be reopened stays closed rather than half-open;
  // the program goes on without its lines.
  if (outputDevice != nullptr && outputMode != nullptr)
    std::freopen(outputDevice, outputMode, stdout);
  if (inputDevice != nullptr && inputMode != nullptr)
    std::freopen(inputDevice, inputMode, stdin);
  return true;
}

bool readPasswordFromTerminal(const char* prompt, std::string* password) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  // GetConsoleMode fails on a file or a pipe, so this also tells whether input is a console at
  // all.
  if (input == INVALID_HANDLE_VALUE || input == nullptr ||
      !GetConsoleMode(input, &saved)) {
    return false;  // not a console
  }
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  // Line input is forced on so that a read returns when Enter is pressed.
  SetConsoleMode(input, (saved | ENABLE_LINE_INPUT) & ~ENABLE_ECHO_INPUT);
  std::wstring line;
  wchar_t buffer[256];
  DWORD read = 0;
  bool ended = false;
  // A line longer than the buffer arrives in several reads, so the loop goes on until it meets the
  // line break.
  while (!ended && ReadConsoleW(input, buffer, 256, &read, nullptr) &&
         read > 0) {
    for (DWORD i = 0; i < read && !ended; ++i) {
      if (buffer[i] == L'\n')
        ended = true;
      else if (buffer[i] != L'\r')
        line.push_back(buffer[i]);
    }
  }
  SetConsoleMode(input, saved);
  // With the echo off the user's Enter didn't move the cursor either.
  std::fputs("\n", stderr);
  password->clear();
  if (!line.empty()) {
    // The first call only measures the UTF-8 size. An empty line is kept away from it because the
    // conversion fails on a length of zero.
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(),
                                         static_cast<int>(line.size()), nullptr,
                                         0, nullptr, nullptr);
    password->resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                        &(*password)[0], size, nullptr, nullptr);
    SecureZeroMemory(&line[0], line.size() * sizeof(wchar_t));
  }
  return ended || !password->empty();
}

}  // namespace platform
}  // namespace korvel
