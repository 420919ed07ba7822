#include "install/setup_options.h"

#include "common/text.h"
#include "platform/command_line.h"
#include "platform/text_codec.h"

namespace korvel {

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
    const bool hasValue = i + 1 < args.size();
    if (equalsIgnoringAsciiCase(arg, L"-dir") && hasValue) {
      installFolder_ = platform::wideToAnsi(args[++i]);
    } else if (equalsIgnoringAsciiCase(arg, L"-log") && hasValue) {
      logFile_ = platform::wideToAnsi(args[++i]);
    } else if (equalsIgnoringAsciiCase(arg, L"-autostart")) {
      autoStart_ = true;
    } else if (equalsIgnoringAsciiCase(arg, L"-slient")) {
      silent_ = true;
    } else if (equalsIgnoringAsciiCase(arg, L"-slientrun")) {
      silent_ = true;
      autoStart_ = true;
    } else if (equalsIgnoringAsciiCase(arg, L"-noshortcut")) {
      noShortcut_ = true;
    }
  }
}

}  // namespace korvel
