#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/command_line.h"
#include "platform/posix_support.h"
#include "platform/shell.h"
#include "platform/shell_system.h"

extern char** environ;

namespace korvel {
namespace platform {

namespace {

constexpr char kGroupHeader[] = "[Desktop Entry]";

// Stops at one character, so "/" stays the root while "/opt/apps//" becomes "/opt/apps".
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// The XDG desktop folder from user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/...".
// A system path.
std::string xdgDesktopDirectory() {
  const std::string home = posix::systemEnvironment("HOME");
  const std::string config =
      posix::xdgBaseDirectory("XDG_CONFIG_HOME", ".config");
  std::string text;
  if (!config.empty() &&
      posix::readFile(posix::joinPath(config, "user-dirs.dirs"), &text)) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(
          pos, end == std::string::npos ? std::string::npos : end - pos);
      // A last line without a line end moves pos to the end of the text, which ends the loop.
      pos = end == std::string::npos ? text.size() : end + 1;
      const std::string key = "XDG_DESKTOP_DIR=\"";
      // The key includes the opening quote, and the line must end in the closing one. An empty
      // line already fails the comparison, so back() is not reached for it.
      if (line.compare(0, key.size(), key) != 0 || line.back() != '"')
        continue;
      std::string value = line.substr(key.size(), line.size() - key.size() - 1);
      // With HOME set to /home/me, "$HOME/Desk" becomes "/home/me/Desk": the five characters of
      // $HOME give way to its value. Without HOME such an entry cannot be resolved and the result
      // is empty.
      if (value.compare(0, 5, "$HOME") == 0) {
        if (home.empty())
          return std::string();
        value = home + value.substr(5);
      }
      // Only an absolute path is accepted; after any other value the search goes on with the next
      // line.
      if (!value.empty() && value[0] == '/')
        return value;
    }
  }
  // Reached when the file is unreadable or names no usable folder. The fallback also has to be
  // absolute, so a missing or relative HOME gives an empty result.
  if (home.empty() || home[0] != '/')
    return std::string();
  return posix::joinPath(home, "Desktop");
}

// A desktop entry string value: backslash, line ends and tabs escaped, a
// leading blank kept by \s.
std::string escapeValue(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only a blank at the very start is escaped: " a b" becomes "\sa b".
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Undoes escapeValue in one pass, so an escaped backslash followed by "n" stays those two
// characters and does not become a line end.
std::string unescapeValue(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      // Covers the doubled backslash; an unknown escape likewise yields the character after the
      // backslash.
      default:
        out.push_back(c);
    }
  }
  return out;
}

// One argument of an Exec line: quoted when it holds a reserved
// character, with '%' doubled so it is never a field code.
std::string execArgument(const std::string& arg) {
  static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted as well, since it would otherwise vanish from the line.
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
  std::string out;
  if (quote)
    out.push_back('"');
  for (char c : arg) {
    // Inside quotes these four characters need a backslash: a$b becomes "a\$b" with its quotes.
    // escapeValue later doubles that backslash for the file, and a reader undoes the two layers in
    // the opposite order.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
      out.push_back('\\');
    if (c == '%')
      out.push_back('%');
    out.push_back(c);
  }
  if (quote)
    out.push_back('"');
  return out;
}

// Drops the folders and the last extension: "/x/a.tar.gz" gives "a.tar". A name whose only dot
// comes first, such as ".desktop", is kept whole, and a path ending in a slash gives an empty
// name.
std::string fileStem(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0)
    name.resize(dot);
  return name;
}

// Packs an errno value into the low 16 bits of a failure HRESULT, so 2 becomes 0x80070002. The top
// bit is set, so the result is negative as an int.
int errnoCode(int error) {
  return static_cast<int>(0x80070000u |
                          (static_cast<unsigned>(error) & 0xFFFF));
}

}  // namespace

std::string knownFolderPath(KnownFolder folder) {
  std::string dir;
  if (folder == KnownFolder::kProgramFiles) {
    dir = posix::systemEnvironment("KORVEL_PROGRAM_FILES");
    if (dir.empty())
      dir = posix::xdgBaseDirectory("XDG_DATA_HOME", ".local/share");
  } else {
    dir = posix::systemEnvironment("KORVEL_DESKTOP_DIR");
    if (dir.empty())
      dir = xdgDesktopDirectory();
  }
  return posix::programText(withoutTrailingSlash(dir));
}

namespace {

// The path of the executable `name` on PATH; empty when none is found.
std::string programOnPath(const std::string& name) {
  const char* variable = std::getenv("PATH");
  const std::string list = variable != nullptr ? variable : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    std::string folder = list.substr(start, end - start);
    if (folder.empty())
      folder = ".";
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

}  // namespace

namespace internal {

FolderChoice systemBrowseForFolder(const std::string&) {
  // No folder browser exists without a desktop toolkit: as if cancelled.
  return FolderChoice();
}

bool systemShellOpen(const std::string& verb, const std::string& target, int) {
  if (!verb.empty() && verb != "open")
    return false;
  const std::string path = programOnPath("xdg-open");
  if (path.empty())
    return false;
  std::string program = "xdg-open";
  std::string argument = posix::systemText(target);
  char* argv[] = {&program[0], &argument[0], nullptr};
  // The caller does not wait for the viewer, and no thread of ours waits
  // for it either: a short-lived child starts it and ends at once, so the
  // viewer is the system's to reap. Between fork and exec only what a
  // forked child of a threaded process may call.
  const pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    const pid_t viewer = fork();
    if (viewer == 0) {
      execve(path.c_str(), argv, environ);
      _exit(127);
    }
    _exit(viewer < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace internal

const char* shellLinkExtension() {
  return ".desktop";
}

bool saveShellLink(const ShellLink& link,
                   const std::string& linkPath,
                   ShellLinkSave* save) {
  if (save != nullptr)
    *save = ShellLinkSave();
  // The file is UTF-8, and its Exec and Icon name files by their names on
  // disk: every field is converted first, then quoted and escaped, so no
  // second byte of a double-byte character is taken for a quote or a
  // backslash.
  const auto toUtf8 = posix::systemText;
  const std::string path = toUtf8(linkPath);
  const std::string target = toUtf8(link.target);
  std::string exec = execArgument(target);
  if (link.arguments) {
    for (const std::string& arg :
         splitCommandLine(toUtf8(*link.arguments), false))
      exec += " " + execArgument(arg);
  }
  // The visible name comes from the link's own file name, or from the target when that path ends
  // in a slash or is empty.
  std::string name = fileStem(path);
  if (name.empty())
    name = fileStem(target);

  std::string text = std::string(kGroupHeader) + "\n";
  text += "Version=1.0\nType=Application\n";
  text += "Name=" + escapeValue(name) + "\n";
  if (link.description && !link.description->empty())
    text += "Comment=" + escapeValue(toUtf8(*link.description)) + "\n";
  // The arguments were quoted one by one above; this escapes the finished line once more as a
  // desktop entry value.
  text += "Exec=" + escapeValue(exec) + "\n";
  if (link.iconPath && !link.iconPath->empty())
    text += "Icon=" + escapeValue(toUtf8(*link.iconPath)) + "\n";
  text += "Terminal=false\n";
  // The link's fields as they were given, for reading the link back.
  text += "X-Korvel-Target=" + escapeValue(target) + "\n";
  if (link.arguments)
    text += "X-Korvel-Arguments=" + escapeValue(toUtf8(*link.arguments)) + "\n";
  // Written even when the text is empty, unlike Icon above, so that a field set to empty reads
  // back as empty and an unset one as unset. The index is saved only along with a path.
  if (link.iconPath) {
    text += "X-Korvel-IconPath=" + escapeValue(toUtf8(*link.iconPath)) + "\n";
    text += "X-Korvel-IconIndex=" + std::to_string(link.iconIndex) + "\n";
  }
  if (link.description) {
    text +=
        "X-Korvel-Description=" + escapeValue(toUtf8(*link.description)) + "\n";
  }
  text += "X-Korvel-ShowCommand=" + std::to_string(link.showCommand) + "\n";

  // Cleared first so that an error left by an earlier call is not reported as this one's. If the
  // write fails without setting errno, EIO stands in.
  errno = 0;
  const bool ok = posix::writeFileAtomically(path, text, 0755);
  if (save != nullptr) {
    save->attempted = true;
    save->code = ok ? 0 : errnoCode(errno ? errno : EIO);
  }
  return ok;
}

bool loadShellLink(const std::string& linkPath, ShellLink* link) {
  std::string text;
  if (!posix::readFile(posix::systemText(linkPath), &text))
    return false;
  ShellLink result;
  bool inGroup = false;
  bool sawTarget = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(
        pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line[0] == '[') {
      // Each header switches the state, so keys of other groups are ignored even when they have
      // the same names.
      inGroup = line == kGroupHeader;
      continue;
    }
    // Splits at the first equals sign, so the value may contain more of them.
    size_t equals = line.find('=');
    if (!inGroup || equals == std::string::npos)
      continue;
    const std::string key = line.substr(0, equals);
    // Saving converts and then escapes, so loading unescapes and then converts. The other order
    // could take the second byte of a double-byte character for a backslash.
    const std::string value =
        posix::programText(unescapeValue(line.substr(equals + 1)));
    if (key == "X-Korvel-Target") {
      result.target = value;
      sawTarget = true;
    } else if (key == "X-Korvel-Arguments") {
      result.arguments = value;
    } else if (key == "X-Korvel-IconPath") {
      result.iconPath = value;
    } else if (key == "X-Korvel-IconIndex") {
      result.iconIndex = std::atoi(value.c_str());
    } else if (key == "X-Korvel-Description") {
      result.description = value;
    } else if (key == "X-Korvel-ShowCommand") {
      result.showCommand = std::atoi(value.c_str());
    }
  }
  // The caller's link is assigned only after this check, so a failed load leaves it untouched.
  if (!sawTarget)
    return false;
  *link = result;
  return true;
}

}  // namespace platform
}  // namespace korvel
