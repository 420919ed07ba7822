// The sample product of the tests and the demo: a program without a window
// that records each start in "korvel-started.txt" beside itself, so that a
// test can see that the installer started the installed product, with
// which arguments and in which working folder. One record per start,
// appended:
//
//   start
//   arg=<each argument as the program received it, the program first>
//   cwd=<working folder>
//   end
//
// Texts are UTF-8. The product's data files lie in sub-folders beside it.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_util.h"
#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace {

constexpr char kRecordFileName[] = "korvel-started.txt";

}  // namespace

int main() {
  std::string record = "start\n";
  for (const std::wstring& argument : korvel::platform::commandLineArguments())
    record += "arg=" + korvel::platform::wideToUtf8(argument) + "\n";
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  record += "cwd=" + (error ? std::string() : cwd.u8string()) + "\n";
  record += "end\n";

  const std::string path = korvel::moduleDir() + kRecordFileName;
  korvel::platform::File file = korvel::platform::openFile(path, "ab");
  if (!file)
    return 1;
  const bool written =
      std::fwrite(record.data(), 1, record.size(), file.get()) == record.size();
  return file.close() && written ? 0 : 1;
}
