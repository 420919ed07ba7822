#include "platform/file_system.h"

#include <windows.h>

#include <string>
#include <vector>

namespace korvel {
namespace platform {

namespace {

bool isFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Clears a read-only attribute so the file can be deleted or replaced.
void makeWritable(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

bool isSeparator(const std::string& path, size_t i) {
  return path[i] == '\\' || path[i] == '/';
}

}  // namespace

bool pathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) |
         data.nFileSizeLow;
}

std::string tempFolder() {
  std::vector<char> buffer(MAX_PATH + 1);
  DWORD n = GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n > buffer.size()) {
    buffer.resize(n);
    n = GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0 || n >= buffer.size())
    return std::string();
  return std::string(buffer.data(), n);
}

bool createFolders(const std::string& path) {
  if (path.empty())
    return false;
  // Every prefix that ends before a separator, from the top down, then the
  // whole path. Separators are found with CharNextA, so the second byte of a
  // double-byte character that happens to equal '\\' is not taken for one.
  // A level that cannot be created is passed over: drive roots, the server
  // and share of a UNC path, and existing folders whose parent forbids
  // creation all fail here harmlessly; a real failure shows in the end.
  std::vector<size_t> ends;
  for (const char* p = path.c_str(); *p != '\0'; p = CharNextA(p)) {
    size_t i = static_cast<size_t>(p - path.c_str());
    if (i > 0 && isSeparator(path, i) && !isSeparator(path, i - 1))
      ends.push_back(i);
  }
  ends.push_back(path.size());
  for (size_t end : ends)
    CreateDirectoryA(path.substr(0, end).c_str(), nullptr);
  return isFolder(path);
}

File openFile(const std::string& path, const char* mode) {
  // The C runtime's narrow paths are in the ANSI code page.
  return File(std::fopen(path.c_str(), mode));
}

bool readFile(const std::string& path, std::string* contents) {
  File file = openFile(path, "rb");
  if (!file)
    return false;
  std::string data;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0)
    data.append(buffer, got);
  if (std::ferror(file.get()) != 0)
    return false;
  contents->swap(data);
  return true;
}

bool removeFile(const std::string& path) {
  makeWritable(path);
  if (DeleteFileA(path.c_str()))
    return true;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool removeFile(const std::string& path, std::string* reason) {
  if (removeFile(path))
    return true;
  const DWORD error = GetLastError();
  if (reason != nullptr) {
    switch (error) {
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        *reason = "in use";
        break;
      case ERROR_ACCESS_DENIED:
        *reason = "access denied";
        break;
      default:
        *reason = "error " + std::to_string(error);
    }
  }
  return false;
}

bool copyFile(const std::string& from, const std::string& to) {
  makeWritable(to);
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

bool deleteFileAtRestart(const std::string& path) {
  return MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
  makeWritable(to);
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

bool replaceFileThrough(
    const std::string& path,
    const std::string& temporary,
    const std::function<bool(const std::string& temporary)>& write) {
  if (write(temporary) && replaceFile(temporary, path))
    return true;
  removeFile(temporary);
  return false;
}

}  // namespace platform
}  // namespace korvel
