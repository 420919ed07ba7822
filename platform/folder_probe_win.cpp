#include "platform/folder_probe.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "platform/scoped_handle_win.h"

namespace korvel {
namespace platform {

namespace {

// Names tried before giving up: each one taken already means someone made
// it, which random names make unlikely; a few more cannot hurt.
constexpr int kAttempts = 16;

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// The system's words for `error`, in the ANSI code page, with its number.
std::string systemReason(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  const ScopedLocalMemory owner(text);
  std::string reason = length > 0 ? std::string(text, length) : std::string();
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                             reason.back() == ' '))
    reason.pop_back();
  if (!reason.empty())
    reason += ' ';
  return reason + "(error " + std::to_string(error) + ")";
}

// The levels a probe made, removed again when it ends, the deepest first;
// a level that is no longer empty stays.
class MadeLevels {
 public:
  MadeLevels() = default;
  MadeLevels(const MadeLevels&) = delete;
  MadeLevels& operator=(const MadeLevels&) = delete;
  ~MadeLevels() {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
      RemoveDirectoryA(level->c_str());
  }
  void add(const std::string& level) { levels_.push_back(level); }

 private:
  std::vector<std::string> levels_;
};

// What a level's attributes say; a drive ("C:") is asked as its root, since
// "C:" alone names the drive's current folder.
DWORD attributesOf(const std::string& level) {
  const std::string asked =
      level.size() == 2 && level[1] == ':' ? level + "\\" : level;
  return GetFileAttributesA(asked.c_str());
}

// Makes the level `level` unless it is there already; kWritable when it is
// a folder afterwards.
FolderProbe::Outcome makeLevel(const std::string& level,
                               MadeLevels* made,
                               std::string* reason) {
  DWORD attributes = attributesOf(level);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? FolderProbe::kWritable
               : FolderProbe::kNotAFolder;
  }
  if (CreateDirectoryA(level.c_str(), nullptr)) {
    made->add(level);
    return FolderProbe::kWritable;
  }
  const DWORD error = GetLastError();
  // Someone else may have made it in the meantime.
  attributes = attributesOf(level);
  if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? FolderProbe::kWritable
               : FolderProbe::kNotAFolder;
  }
  *reason = systemReason(error);
  return FolderProbe::kCannotMake;
}

// Random letters for the probe's name. The name need not be secret, only
// new (CREATE_NEW sees to that): without the system's random numbers, the
// tick count and a counter serve.
std::string randomLetters() {
  static const char kDigits[] = "0123456789abcdef";
  static std::atomic<unsigned> counter{0};
  uint64_t value = 0;
  try {
    std::random_device device;
    value = (uint64_t{device()} << 32) | device();
  } catch (const std::exception&) {
    value = (GetTickCount64() << 16) ^ ++counter;
  }
  std::string letters;
  for (int shift = 60; shift >= 0; shift -= 4)
    letters += kDigits[(value >> shift) & 15];
  return letters;
}

}  // namespace

FolderProbe probeFolder(const std::string& folder,
                        const std::string& probePrefix) {
  FolderProbe probe;
  MadeLevels made;
  std::string path = folder;
  while (path.size() > 1 && isSeparator(path.back()))
    path.pop_back();
  // Every prefix that ends before a separator, from the top down, then the
  // whole path; separators found with CharNextA, so that the second byte of
  // a double-byte character is never taken for one. A UNC path's server
  // and share are no levels that could be made.
  std::vector<size_t> ends;
  for (const char* p = path.c_str(); *p != '\0'; p = CharNextA(p)) {
    const size_t i = static_cast<size_t>(p - path.c_str());
    if (i > 0 && isSeparator(path[i]) && !isSeparator(path[i - 1]))
      ends.push_back(i);
  }
  ends.push_back(path.size());
  const bool unc =
      path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]);
  for (size_t n = unc ? 2 : 0; n < ends.size(); ++n) {
    const std::string level = path.substr(0, ends[n]);
    probe.outcome = makeLevel(level, &made, &probe.reason);
    if (probe.outcome != FolderProbe::kWritable) {
      probe.path = level;
      return probe;
    }
  }
  // A new file, never one that is there (CREATE_NEW), that the system
  // deletes when its handle closes.
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kAttempts && error == ERROR_FILE_EXISTS;
       ++attempt) {
    const std::string name = path + "\\" + probePrefix + randomLetters();
    const ScopedHandle file(CreateFileA(
        name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
            FILE_FLAG_DELETE_ON_CLOSE,
        nullptr));
    if (file) {
      probe.outcome = FolderProbe::kWritable;
      probe.reason.clear();
      return probe;
    }
    error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS)
      error = ERROR_FILE_EXISTS;
  }
  probe.outcome = FolderProbe::kCannotWrite;
  probe.reason = systemReason(error);
  probe.path = folder;
  return probe;
}

}  // namespace platform
}  // namespace korvel
