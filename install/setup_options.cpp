#include "install/setup_options.h"

#include "common/text.h"
#include "platform/command_line.h"
#include "platform/text_codec.h"

namespace korvel {

namespace {

// A process id in decimal digits; 0 for anything else or one too large.
uint32_t processIdOf(const std::wstring& text) {
  if (text.empty() || text.size() > 10)
    return 0;
  uint64_t id = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9')
      return 0;
    id = id * 10 + static_cast<uint64_t>(c - L'0');
  }
  return id > UINT32_MAX ? 0 : static_cast<uint32_t>(id);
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
    const bool hasValue = i + 1 < args.size();
    if (equalsIgnoringAsciiCase(arg, L"-dir") && hasValue) {
      installFolder_ = platform::wideToAnsi(args[++i]);
    } else if (equalsIgnoringAsciiCase(arg, L"-log") && hasValue) {
      logFile_ = platform::wideToAnsi(args[++i]);
    } else if (equalsIgnoringAsciiCase(arg, L"-progress") && hasValue) {
      progressFile_ = platform::wideToAnsi(args[++i]);
    } else if (equalsIgnoringAsciiCase(arg, L"-help") ||
               equalsIgnoringAsciiCase(arg, L"-h") || arg == L"/?") {
      help_ = true;
    } else if (equalsIgnoringAsciiCase(arg, L"-lang") && hasValue) {
      language_ = platform::wideToAnsi(args[++i]);
    } else if (equalsIgnoringAsciiCase(arg, L"-cleanup") && hasValue) {
      cleanupTarget_ = platform::wideToAnsi(args[++i]);
    } else if (equalsIgnoringAsciiCase(arg, L"-waitpid") && hasValue) {
      cleanupWaitProcess_ = processIdOf(args[++i]);
    } else if (equalsIgnoringAsciiCase(arg, L"-uninstall")) {
      uninstall_ = true;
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
