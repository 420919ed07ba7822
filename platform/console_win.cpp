/*
 * Attaches a new console to the C streams, and reads a password from console input as wide text
 * that is handed out as UTF-8. The console mode is saved before the prompt and put back once the
 * line is read.
 */
#include "platform/console.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace korvel {
namespace platform {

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
