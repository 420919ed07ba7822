#include "install/shortcut.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/file_util.h"
#include "common/format.h"
#include "common/log.h"
#include "common/safe_file_name.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/module_resources.h"
#include "platform/shell.h"
#include "platform/text_codec.h"

namespace korvel {

namespace {

// The link file name: the link name and the platform's link extension.
constexpr auto kLinkNameFormat = KORVEL_SCRAMBLE_FORMAT("%s%s");
// The full link path: folder, separator, link file name.
constexpr auto kLinkPathFormat = KORVEL_SCRAMBLE_FORMAT("%s%c%s");
constexpr auto kShortcutFailedLine =
    KORVEL_SCRAMBLE_FORMAT("#### create desktop shortcut failed\n");
constexpr auto kShortcutSaveLine =
    KORVEL_SCRAMBLE_FORMAT("shortcut save result 0x%08lX\n");

// Size of the link name and link path buffers, terminator included.
constexpr size_t kPathBufferSize = 260;
// Longest link path, in UTF-16 characters, that the save accepts.
constexpr size_t kMaxWidePathLength = 259;

constexpr size_t kGroupHeaderSize = 6;
constexpr size_t kGroupEntrySize = 14;
constexpr size_t kFileEntrySize = 16;

uint32_t le16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

void putLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// `format` applied to the arguments; false when the result would not fit a
// path buffer of kPathBufferSize bytes.
template <typename Format, typename... Args>
bool formatPath(std::string* out, const Format& format, const Args&... args) {
  std::string text = formatText(format, args...);
  if (text.size() >= kPathBufferSize)
    return false;
  *out = std::move(text);
  return true;
}

// The length of `ansi` in UTF-16 code units.
// Counted on its UTF-8 form, the same on both targets: a four-byte
// sequence is a surrogate pair, every other sequence one unit.
size_t utf16Length(const std::string& ansi) {
  const std::string utf8 =
      platform::wideToUtf8(ansiToWide(ansi.data(), ansi.size()));
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80)
      units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

bool saveOwnIcon(const std::string& outputPath, int groupId) {
  const platform::ModuleHandle module = ownModule();
  const unsigned char* group = nullptr;
  size_t groupSize = 0;
  if (!platform::findModuleResource(module, platform::kResourceGroupIcon,
                                    groupId, &group, &groupSize) ||
      groupSize < kGroupHeaderSize) {
    return false;
  }
  const size_t count = le16(group + 4);
  if (groupSize < kGroupHeaderSize + count * kGroupEntrySize)
    return false;

  platform::File out = platform::openFile(outputPath, "wb");
  if (!out)
    return false;
  std::FILE* file = out.get();
  bool ok = std::fwrite(group, 1, kGroupHeaderSize, file) == kGroupHeaderSize;
  uint32_t offset =
      static_cast<uint32_t>(kGroupHeaderSize + count * kFileEntrySize);
  struct Image {
    const unsigned char* data;
    size_t size;
  };
  std::vector<Image> images;
  for (size_t i = 0; i < count && ok; ++i) {
    const unsigned char* entry = group + kGroupHeaderSize + i * kGroupEntrySize;
    const int iconId = static_cast<int>(le16(entry + 12));
    Image image{nullptr, 0};
    if (!platform::findModuleResource(module, platform::kResourceIcon, iconId,
                                      &image.data, &image.size)) {
      return false;
    }
    unsigned char fileEntry[kFileEntrySize];
    std::copy(entry, entry + 8, fileEntry);
    putLe32(fileEntry + 8, static_cast<uint32_t>(image.size));
    putLe32(fileEntry + 12, offset);
    ok =
        std::fwrite(fileEntry, 1, sizeof(fileEntry), file) == sizeof(fileEntry);
    offset += static_cast<uint32_t>(image.size);
    images.push_back(image);
  }
  for (const Image& image : images) {
    if (ok)
      ok = std::fwrite(image.data, 1, image.size, file) == image.size;
  }
  ok = out.close() && ok;
  return ok;
}

bool createShortcut(const char* target,
                    const char* arguments,
                    const char* folder,
                    const char* linkFileName,
                    const char* iconPath,
                    const char* description,
                    int showCommand) {
  // An empty folder would put the link at the root of the drive.
  if (folder == nullptr || folder[0] == '\0' || target == nullptr ||
      linkFileName == nullptr) {
    return false;
  }
  std::string linkPath;
  if (!formatPath(&linkPath, kLinkPathFormat, folder, platform::kPathSeparator,
                  linkFileName) ||
      utf16Length(linkPath) > kMaxWidePathLength) {
    return false;
  }
  platform::ShellLink link;
  link.target = target;
  if (arguments != nullptr)
    link.arguments = std::string(arguments);
  if (iconPath != nullptr) {
    link.iconPath = std::string(iconPath);
    link.iconIndex = 0;
  }
  if (description != nullptr)
    link.description = std::string(description);
  link.showCommand = showCommand;

  platform::ShellLinkSave save;
  const bool ok = platform::saveShellLink(link, linkPath, &save);
  if (save.attempted) {
    logLine(kShortcutSaveLine,
            static_cast<unsigned long>(static_cast<uint32_t>(save.code)));
  }
  return ok;
}

std::string desktopShortcutPath(const std::string& linkName) {
  const std::string desktop =
      platform::knownFolderPath(platform::KnownFolder::kDesktop);
  std::string linkFileName;
  std::string linkPath;
  // The name comes from the server: the whole file name, extension
  // included, is judged, so that the link stays a file of the desktop.
  if (!formatPath(&linkFileName, kLinkNameFormat, linkName.c_str(),
                  platform::shellLinkExtension()) ||
      !formatPath(&linkPath, kLinkPathFormat, desktop.c_str(),
                  platform::kPathSeparator, safeFileName(linkFileName).c_str()))
    return std::string();
  return linkPath;
}

std::optional<std::string> createDesktopShortcut(const std::string& target,
                                                 const std::string& arguments,
                                                 const std::string& linkName,
                                                 const std::string& iconPath) {
  const std::string desktop =
      platform::knownFolderPath(platform::KnownFolder::kDesktop);
  const std::string linkPath = desktopShortcutPath(linkName);
  // The link's own file name, as desktopShortcutPath made it.
  const std::string linkFileName =
      linkPath.substr(linkPath.find_last_of(platform::kPathSeparator) + 1);
  if (!linkPath.empty() &&
      createShortcut(target.c_str(), arguments.c_str(), desktop.c_str(),
                     linkFileName.c_str(), iconPath.c_str(), linkName.c_str(),
                     platform::kShowNormal))
    return linkPath;
  logLine(kShortcutFailedLine);
  return std::nullopt;
}

}  // namespace korvel
