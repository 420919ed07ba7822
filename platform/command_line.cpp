/*
 * Splits in one pass with a single index that only moves forward. The program name is taken first
 * under its own rule; then each round of the outer loop skips blanks and collects one argument up
 * to a blank outside quotes.
 */
#include "platform/command_line.h"

namespace korvel {
namespace platform {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> splitCommandLine(const std::string& commandLine,
                                          bool startsWithProgram) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = commandLine.size();

  if (startsWithProgram && n > 0 && !isBlank(commandLine[0])) {
    std::string program;
    if (commandLine[0] == '"') {
      size_t end = commandLine.find('"', 1);
      // Without a closing quote the name is the rest of the line, the n - 1 characters after the
      // opening one.
      program =
          commandLine.substr(1, end == std::string::npos ? n - 1 : end - 1);
      i = end == std::string::npos ? n : end + 1;
    } else {
      while (i < n && !isBlank(commandLine[i]))
        program.push_back(commandLine[i++]);
    }
    args.push_back(program);
  }

  for (;;) {
    while (i < n && isBlank(commandLine[i]))
      ++i;
    if (i >= n)
      break;
    // A pair of quotes with nothing inside still ends up as an empty argument, since the push
    // below doesn't look at the length.
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(commandLine[i]))) {
      const char c = commandLine[i];
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && commandLine[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && commandLine[i] == '"') {
          // Three backslashes before a quote give 3 / 2 = 1 backslash and a literal quote; two
          // give one backslash, and the quote then toggles `quoted`.
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
          // An even count leaves the quote for the next round.
        } else {
          arg.append(slashes, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace platform
}  // namespace korvel
