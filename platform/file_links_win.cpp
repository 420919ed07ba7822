/*
 * Makes, recognises and removes links on Windows: junctions for folders, symbolic links for files.
 * Both makers confirm the result with isLink before they report success. A junction takes several
 * steps: resolve the target, create an empty folder, write the mount-point buffer to it, close it,
 * check it. A failure once the folder exists removes it again.
 */
#include "platform/file_links.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/scoped_handle_win.h"

namespace korvel {
namespace platform {

namespace {

// The mount-point form of a reparse buffer, as the system takes it for a
// junction (the header that declares it belongs to the driver kit).
struct MountPointBuffer {
  DWORD reparseTag;
  WORD reparseDataLength;
  WORD reserved;
  // Offsets and lengths are in bytes; offsets count from the start of pathBuffer.
  WORD substituteNameOffset;
  WORD substituteNameLength;
  WORD printNameOffset;
  WORD printNameLength;
  WCHAR pathBuffer[1];
};

std::wstring wide(const std::string& ansi) {
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(),
                                    static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                      &text[0], n);
  return text;
}

// Has to run before another system call replaces the thread's last error, so the failure branches
// call it ahead of their cleanup.
std::string errorText(const char* what) {
  return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

}  // namespace

bool makeFolderLink(const std::string& link,
                    const std::string& target,
                    std::string* error) {
  std::vector<wchar_t> full(32768);
  const DWORD n =
      GetFullPathNameW(wide(target).c_str(), static_cast<DWORD>(full.size()),
                       full.data(), nullptr);
  // On success n leaves out the NUL; for a buffer too small it is the size needed, so n >=
  // full.size() is a failure too.
  if (n == 0 || n >= full.size()) {
    *error = errorText("GetFullPathNameW");
    return false;
  }
  const std::wstring print(full.data(), n);
  const std::wstring substitute = L"\\??\\" + print;
  // Fails when something is already at link, so the cleanups below remove only a folder made here.
  if (!CreateDirectoryA(link.c_str(), nullptr)) {
    *error = errorText("CreateDirectoryA");
    return false;
  }
  ScopedHandle handle(CreateFileA(
      link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.isOpen()) {
    *error = errorText("CreateFileA");
    RemoveDirectoryA(link.c_str());
    return false;
  }
  // Both names, each followed by a NUL that the lengths do not count.
  const size_t nameBytes =
      (substitute.size() + 1 + print.size() + 1) * sizeof(WCHAR);
  const size_t pathOffset = offsetof(MountPointBuffer, pathBuffer);
  std::vector<unsigned char> bytes(pathOffset + nameBytes, 0);
  auto* buffer = reinterpret_cast<MountPointBuffer*>(bytes.data());
  buffer->reparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  // Counts the bytes from substituteNameOffset on. For C:\data, print has 7 characters and
  // substitute 11: nameBytes is 40 and pathOffset 16, so this is 16 - 8 + 40 = 48, printNameOffset
  // is 24 and the whole buffer 56.
  buffer->reparseDataLength = static_cast<WORD>(
      pathOffset - offsetof(MountPointBuffer, substituteNameOffset) +
      nameBytes);
  buffer->substituteNameLength =
      static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  buffer->printNameOffset =
      static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  buffer->printNameLength = static_cast<WORD>(print.size() * sizeof(WCHAR));
  WCHAR* names = buffer->pathBuffer;
  substitute.copy(names, substitute.size());
  print.copy(names + substitute.size() + 1, print.size());
  DWORD returned = 0;
  const bool set =
      DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, bytes.data(),
                      static_cast<DWORD>(bytes.size()), nullptr, 0, &returned,
                      nullptr) != FALSE;
  if (!set)
    *error = errorText("FSCTL_SET_REPARSE_POINT");
  // The handle shares nothing, so the folder could not be removed below while it is open.
  handle.reset();
  if (set && isLink(link))
    return true;
  // A system that takes the request but keeps no reparse point has made
  // no junction either.
  if (set)
    *error = "the system made no junction";
  RemoveDirectoryA(link.c_str());
  return false;
}

// The target is stored as given, not resolved as in makeFolderLink, so a relative one counts from
// the link's own folder.
bool makeFileLink(const std::string& link,
                  const std::string& target,
                  std::string* error) {
  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE: in developer mode no
  // privilege is needed.
  const DWORD flags = 0x2;
  if (CreateSymbolicLinkA(link.c_str(), target.c_str(), flags) && isLink(link))
    return true;
  *error = errorText("CreateSymbolicLinkA");
  DeleteFileA(link.c_str());
  return false;
}

bool isLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool removeLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return false;
  // A junction or folder link carries the directory attribute, and DeleteFileA refuses it. Either
  // call takes the link and leaves its target.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return RemoveDirectoryA(path.c_str()) != 0;
  return DeleteFileA(path.c_str()) != 0;
}

}  // namespace platform
}  // namespace korvel
