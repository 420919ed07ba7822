#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace korvel {
namespace platform {

bool openConsole(const char*, const char*, const char*, const char*) {
  // The process's standard streams are already its console.
  return true;
}

bool writeToCallerConsole(const std::string& text) {
  // A closed standard output fails the write (EBADF); nothing is shown
  // then.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

bool readPasswordFromTerminal(const char* prompt, std::string* password) {
  termios saved;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
    return false;
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios silent = saved;
  silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
  // ECHONL still shows the line break, so the cursor leaves the prompt's line although nothing
  // typed was shown.
  silent.c_lflag |= ECHONL;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  password->clear();
  bool ended = false;
  char c;
  while (read(STDIN_FILENO, &c, 1) == 1) {
    if (c == '\n') {
      ended = true;
      break;
    }
    password->push_back(c);
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!password->empty() && password->back() == '\r')
    password->pop_back();
  // An empty line is an answer; end of input is one only after some characters.
  return ended || !password->empty();
}

}  // namespace platform
}  // namespace korvel
