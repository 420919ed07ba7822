/*
 * Reads the whole proc file at once, cuts it at the NUL bytes and converts each piece from UTF-8
 * to wide text. A file that can't be opened gives an empty list.
 */
#include "platform/command_line.h"

#include <fstream>
#include <iterator>

#include "platform/text_codec.h"

namespace korvel {
namespace platform {

std::vector<std::wstring> commandLineArguments() {
  std::vector<std::wstring> args;
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file)
    return args;
  const std::string all((std::istreambuf_iterator<char>(file)),
                        std::istreambuf_iterator<char>());
  // Arguments are NUL-terminated one after the other.
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    // A last piece without its NUL still counts as an argument; `start` then passes the end and
    // the loop stops.
    if (end == std::string::npos)
      end = all.size();
    args.push_back(utf8ToWide(all.substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

}  // namespace platform
}  // namespace korvel
