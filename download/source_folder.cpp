#include "download/source_folder.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/format.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/safe_path.h"
#include "download/signing.h"
#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/text_codec.h"

namespace korvel {

namespace {

constexpr char kFilesFolder[] = "files";
constexpr auto kWrongSizeText =
    KORVEL_SCRAMBLE_FORMAT("%lld bytes, %lld published");
constexpr auto kWrongSha256Text =
    KORVEL_SCRAMBLE_FORMAT("SHA-256 %s, %s published");
constexpr auto kUnreadableText = KORVEL_SCRAMBLE("it cannot be read");

// Reads exactly `size` bytes of the file at `path` into `place` (when
// `size` is not 0), its SHA-256 into `sha256`; false when the file cannot
// be read or is not `size` bytes long.
bool readExactly(const std::string& path,
                 int64_t size,
                 uint8_t* place,
                 std::string* sha256) {
  const platform::File file = platform::openFile(path, "rb");
  if (!file)
    return false;
  constexpr int64_t kBlock = 1024 * 1024;
  Sha256 digest;
  for (int64_t done = 0; done < size;) {
    const size_t want = static_cast<size_t>(std::min(kBlock, size - done));
    const size_t got = std::fread(place + done, 1, want, file.get());
    digest.update(place + done, got);
    done += static_cast<int64_t>(got);
    if (got != want)
      return false;
  }
  // A file that grew since its size was read is not the package either.
  if (std::fgetc(file.get()) != EOF)
    return false;
  *sha256 = digest.finishHex();
  return true;
}

}  // namespace

SourceFolder::SourceFolder(std::string folder) : path_(std::move(folder)) {
  if (path_.empty())
    return;
  const std::wstring wide = ansiToWide(path_.data(), path_.size());
  if (wide.back() != static_cast<wchar_t>(platform::kPathSeparator) &&
      wide.back() != L'/')
    path_.push_back(platform::kPathSeparator);
}

std::string SourceFolder::below(const std::string& relative) const {
  if (path_.empty())
    return std::string();
  // Split as wide text, so that the second byte of a double-byte character
  // is never taken for a separator.
  std::vector<std::wstring> parts;
  if (!splitRelativePath(ansiToWide(relative.data(), relative.size()), &parts,
                         PathRule::kStaysBelow) ||
      parts.empty())
    return std::string();
  return path_ + platform::wideToAnsi(joinPath(
                     parts, static_cast<wchar_t>(platform::kPathSeparator)));
}

std::string SourceFolder::documentPath(const std::string& relative) const {
  return below(relative);
}

bool SourceFolder::readDocument(const std::string& relative,
                                std::string* bytes) const {
  const std::string path = below(relative);
  return !path.empty() && platform::fileSize(path) >= 0 &&
         platform::readFile(path, bytes);
}

std::string SourceFolder::packagePath(const DownloadEntry& entry) {
  const std::string name = platform::nameOfRelative(entry.relativePath);
  if (!isSha256Hex(entry.sha256) || name.empty())
    return std::string();
  return std::string(kFilesFolder) + platform::kPathSeparator + entry.sha256 +
         platform::kPathSeparator + name;
}

SourceFolder::Lookup SourceFolder::readPackage(
    const DownloadEntry& entry,
    const std::function<uint8_t*()>& place) const {
  Lookup damaged;
  if (path_.empty() || entry.size < 0)
    return Lookup();
  const std::string names[] = {
      packagePath(entry), std::string(kFilesFolder) + platform::kPathSeparator +
                              entry.relativePath};
  for (const std::string& name : names) {
    const std::string path = name.empty() ? std::string() : below(name);
    if (path.empty())
      continue;
    const int64_t size = platform::fileSize(path);
    if (size < 0)
      continue;
    Lookup found;
    found.path = path;
    if (size != entry.size) {
      found.kind = Lookup::kDamaged;
      found.why = formatText(kWrongSizeText, static_cast<long long>(size),
                             static_cast<long long>(entry.size));
    } else {
      uint8_t* into = nullptr;
      if (size > 0 && (into = place()) == nullptr)
        return Lookup();  // no memory for it: the network cannot do better
      if (!readExactly(path, size, into, &found.sha256)) {
        found.kind = Lookup::kDamaged;
        found.why = kUnreadableText.str();
      } else if (found.sha256 != entry.sha256) {
        found.kind = Lookup::kDamaged;
        found.why = formatText(kWrongSha256Text, found.sha256.c_str(),
                               entry.sha256.c_str());
        found.sha256.clear();
      } else {
        found.kind = Lookup::kTaken;
        return found;
      }
    }
    if (damaged.kind != Lookup::kDamaged)
      damaged = found;
  }
  return damaged;
}

}  // namespace korvel
