#include "app/help.h"

#include <algorithm>
#include <vector>

#include "common/exit_codes.h"
#include "common/file_util.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "install/installer_identity.h"
#include "platform/console.h"
#include "platform/text_codec.h"
#include "uikit/ui_types.h"
#include "uikit/window.h"

namespace korvel {

namespace {

// The switches a caller may give, one line each: how it is written and
// what it does. (-cleanup and -waitpid are the uninstaller's own, for its
// temporary copy, and not shown.)
// clang-format off
#define KORVEL_HELP_SWITCHES(X)                                                \
  X(Silent, "-slient",                                                         \
    "install without the user: no window, no questions, the default folder; "  \
    "the exit code tells how it went")                                         \
  X(SilentRun, "-slientrun", "the same as -slient")                            \
  X(NoShortcut, "-noshortcut", "no desktop shortcut")                          \
  X(AutoStart, "-autostart",                                                   \
    "start the product once installed (it is started in any case)")            \
  X(Folder, "-dir <folder>",                                                   \
    "install into the product's folder below <folder>")                        \
  X(Log, "-log <file>", "also append every log line to <file>, in UTF-8")      \
  X(Progress, "-progress <file>",                                              \
    "write the progress as JSON lines to <file>, or to a named pipe "          \
    "(\\\\.\\pipe\\<name>) or FIFO that the caller made")                      \
  X(Language, "-lang zh|en",                                                   \
    "the language of the texts the user sees (else the user's own: Chinese "   \
    "for a Chinese one, English otherwise)")                                   \
  X(Uninstall, "-uninstall",                                                   \
    "remove the product installed in this program's folder (with -slient: "    \
    "without asking)")                                                         \
  X(Help, "-help, -h, /?", "print this text and end with 0")
// clang-format on

#define KORVEL_HELP_SWITCH_TEXTS(id, spelling, meaning)       \
  constexpr auto k##id##Spelling = KORVEL_SCRAMBLE(spelling); \
  constexpr auto k##id##Meaning = KORVEL_SCRAMBLE(meaning);
KORVEL_HELP_SWITCHES(KORVEL_HELP_SWITCH_TEXTS)
#undef KORVEL_HELP_SWITCH_TEXTS

struct SwitchRow {
  ScrambledRef spelling;
  ScrambledRef meaning;
};

#define KORVEL_HELP_SWITCH_ROW(id, spelling, meaning) \
  {k##id##Spelling, k##id##Meaning},
constexpr SwitchRow kSwitchRows[] = {
    KORVEL_HELP_SWITCHES(KORVEL_HELP_SWITCH_ROW)};
#undef KORVEL_HELP_SWITCH_ROW

constexpr auto kTitleLine = KORVEL_SCRAMBLE("Korvel setup ");
constexpr auto kUsageLine = KORVEL_SCRAMBLE("Usage: ");
constexpr auto kUsageSwitches =
    KORVEL_SCRAMBLE(" [switch ...]   (switches in any letter case)");
constexpr auto kSwitchesHeading = KORVEL_SCRAMBLE("Switches:");
constexpr auto kExitCodesHeading = KORVEL_SCRAMBLE("Exit codes:");
constexpr auto kBoxCaption = KORVEL_SCRAMBLE("Korvel 安装程序");

constexpr size_t kLineWidth = 79;
constexpr size_t kIndent = 2;

// One row of a table: `left` in a column `leftWidth` wide, then `right`
// wrapped at word ends to the line width, its later lines under its first.
void appendRow(std::string* text,
               const std::string& left,
               size_t leftWidth,
               const std::string& right) {
  const size_t column = kIndent + leftWidth + 2;
  std::string line = std::string(kIndent, ' ') + left;
  line.resize(std::max(column, line.size() + 1), ' ');
  size_t start = 0;
  do {
    const size_t room = kLineWidth > line.size() ? kLineWidth - line.size() : 1;
    size_t end = right.size();
    if (end - start > room) {
      end = right.rfind(' ', start + room);
      if (end == std::string::npos || end <= start)
        end = right.find(' ', start + room);
      if (end == std::string::npos)
        end = right.size();
    }
    *text += line + right.substr(start, end - start) + '\n';
    line = std::string(column, ' ');
    start = end;
    while (start < right.size() && right[start] == ' ')
      ++start;
  } while (start < right.size());
}

}  // namespace

std::string helpText(const std::string& programName) {
  std::string text = kTitleLine.str() + kInstallerVersion + "\n\n";
  text += kUsageLine.str() + programName + kUsageSwitches.str() + "\n\n";

  text += kSwitchesHeading.str() + '\n';
  std::vector<std::pair<std::string, std::string>> switches;
  size_t width = 0;
  for (const SwitchRow& row : kSwitchRows) {
    switches.emplace_back(row.spelling.str(), row.meaning.str());
    width = std::max(width, switches.back().first.size());
  }
  for (const auto& row : switches)
    appendRow(&text, row.first, width, row.second);

  text += '\n' + kExitCodesHeading.str() + '\n';
  const std::vector<ExitCodeRow> codes = exitCodeRows();
  width = 0;
  for (const ExitCodeRow& row : codes)
    width =
        std::max(width, std::to_string(row.code).size() + 2 + row.name.size());
  for (const ExitCodeRow& row : codes) {
    std::string left = std::to_string(row.code);
    left.resize(3, ' ');
    appendRow(&text, left + row.name, width + 1, row.meaning);
  }
  return text;
}

int showHelp(bool silent) {
  // The program's own file name, as its caller typed it; split on wide
  // text, where no second byte of a double-byte character is a separator.
  const std::string path = ownModulePath();
  const std::wstring wide = ansiToWide(path.data(), path.size());
  const size_t slash = wide.find_last_of(L"\\/");
  const std::string text = helpText(platform::wideToAnsi(
      slash == std::wstring::npos ? wide : wide.substr(slash + 1)));
  if (!platform::writeToCallerConsole(text) && !silent) {
    // Started with nobody's console to print to (from the desktop, say):
    // the text in a box. A silent run shows no box, whoever started it.
    uikit::showMessageBox(nullptr, text, utf8ToAnsi(kBoxCaption.str()),
                          uikit::kMbOk);
  }
  return kExitOk;
}

}  // namespace korvel
