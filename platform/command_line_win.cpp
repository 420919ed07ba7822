/*
 * Lets the system split the wide command line and copies each argument into its own string before
 * the system's array is freed.
 */
#include "platform/command_line.h"

#include <windows.h>

#include <shellapi.h>

namespace korvel {
namespace platform {

std::vector<std::wstring> commandLineArguments() {
  std::vector<std::wstring> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr)
    return args;
  for (int i = 0; i < count; ++i)
    args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

}  // namespace platform
}  // namespace korvel
