#include "install/setup_options.h"

#include "platform/command_line.h"

namespace korvel {

namespace {

// Switches are ASCII; other characters never match.
bool equalsIgnoringCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != L'\0'; ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'A' && x <= L'Z')
      x = static_cast<wchar_t>(x - L'A' + L'a');
    if (y >= L'A' && y <= L'Z')
      y = static_cast<wchar_t>(y - L'A' + L'a');
    if (x != y)
      return false;
  }
  return i == a.size() && b[i] == L'\0';
}

}  // namespace

SetupOptions& SetupOptions::instance() {
  static SetupOptions options;
  return options;
}

void SetupOptions::parseCommandLine() {
  parseCommandLine(platform::commandLineArguments());
}

void SetupOptions::parseCommandLine(const std::vector<std::wstring>& args) {
  if (args.size() <= 1)
    return;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (equalsIgnoringCase(arg, L"-autostart")) {
      autoStart_ = true;
    } else if (equalsIgnoringCase(arg, L"-slient")) {
      silent_ = true;
    } else if (equalsIgnoringCase(arg, L"-slientrun")) {
      silent_ = true;
      autoStart_ = true;
    } else if (equalsIgnoringCase(arg, L"-noshortcut")) {
      noShortcut_ = true;
    }
  }
}

}  // namespace korvel
