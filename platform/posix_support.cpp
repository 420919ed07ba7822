/*
 * Supplies the POSIX layer with text conversion, file and folder operations, encoded file names, a
 * private runtime folder and file locks. Scoped owners hold the descriptors, so early returns
 * close them. Atomic writing fills a temporary file and leaves the rename and the cleanup to
 * replaceFileThrough. The runtime folder is chosen from the environment, created with
 * makeDirectories and then checked before its path is given out.
 */
#include "platform/posix_support.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/ascii_text.h"
#include "platform/text_codec.h"

namespace korvel {
namespace platform {
namespace posix {

namespace {

constexpr size_t kMaxEncodedName = 200;

bool isPlainNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// The 64-bit FNV-1a hash. It ends up in long file names, so changing it would make files stored
// under such names unfindable.
uint64_t fnv1a64(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // write may take only part of the data, so the loop moves on by what was accepted; a call
    // interrupted by a signal is repeated.
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool isAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80)
      return false;
  }
  return true;
}

}  // namespace

std::string systemText(const std::string& ansi) {
  // ASCII is the same in both, and most paths are ASCII.
  if (isAscii(ansi))
    return ansi;
  return wideToUtf8(ansiToWide(ansi.data(), ansi.size()));
}

std::string programText(const std::string& utf8) {
  if (isAscii(utf8))
    return utf8;
  return wideToAnsi(utf8ToWide(utf8));
}

std::string systemEnvironment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string joinPath(const std::string& base, const std::string& name) {
  if (base.empty())
    return name;
  if (base.back() == '/')
    return base + name;
  return base + '/' + name;
}

bool makeDirectories(const std::string& path, unsigned mode) {
  if (path.empty())
    return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  // Parents come first: for "/a/b/c" with only "/a" present, the recursion makes "/a/b" before
  // "/a/b/c". A slash at position 0 is the root, which needs no making.
  if (slash != std::string::npos && slash > 0 &&
      !makeDirectories(path.substr(0, slash), mode)) {
    return false;
  }
  if (mkdir(path.c_str(), mode) == 0)
    return true;
  // Another thread or process may have made it meanwhile.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FdTraits::close(int fd) {
  // The leading :: reaches the system call; without it this function would call itself.
  return ::close(fd) == 0;
}

bool DirTraits::close(DIR* dir) {
  return closedir(dir) == 0;
}

bool readFile(const std::string& path, std::string* contents) {
  const ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return false;
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0)
      break;
    data.append(buffer, static_cast<size_t>(n));
  }
  // Handing over only at the end of the file leaves `*contents` as it was when a read fails
  // midway.
  contents->swap(data);
  return true;
}

bool replaceFileThrough(const std::string& path,
                        const std::string& temporary,
                        const std::function<bool()>& fill) {
  if (fill() && rename(temporary.c_str(), path.c_str()) == 0)
    return true;
  unlink(temporary.c_str());
  return false;
}

bool writeFileAtomically(const std::string& path,
                         const std::string& contents,
                         unsigned mode) {
  std::string temp = path + ".XXXXXX";
  // mkostemp writes the chosen name into `temp`, so the later rename and unlink must use the
  // string after this call.
  ScopedFd fd(mkostemp(&temp[0], O_CLOEXEC));
  if (!fd)
    return false;
  return replaceFileThrough(path, temp, [&] {
    const bool ok = fchmod(fd.get(), mode) == 0 &&
                    writeAll(fd.get(), contents.data(), contents.size()) &&
                    fsync(fd.get()) == 0;
    // The close comes first in the expression so that it happens even after a failed step, and its
    // own error also stops the rename.
    return fd.close() && ok;
  });
}

std::string encodeFileName(const std::string& text, bool foldCase) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string source = foldCase ? asciiLower(text) : text;
  std::string out;
  out.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(source[i]);
    // Since '%' is not a plain byte, it is encoded too, and an escape cannot be confused with
    // literal text. ".a b" becomes "%2Ea%20b", and ".." becomes "%2E.".
    if (isPlainNameByte(c) && !(i == 0 && c == '.')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  // '~' and 16 hex digits take 17 bytes, so 183 bytes of the name are kept and the total is
  // exactly 200. With `foldCase` the hash covers the lowered, encoded text; hashing `text` would
  // give spellings that differ only in case different names.
  if (out.size() > kMaxEncodedName) {
    char hash[24];
    std::snprintf(
        hash, sizeof(hash), "~%016llx",
        static_cast<unsigned long long>(fnv1a64(foldCase ? out : text)));
    out.resize(kMaxEncodedName - 17);
    out += hash;
  }
  return out;
}

std::string xdgBaseDirectory(const char* variable, const char* homeRelative) {
  std::string base = systemEnvironment(variable);
  if (!base.empty() && base[0] == '/')
    return base;
  std::string home = systemEnvironment("HOME");
  if (home.empty() || home[0] != '/')
    return std::string();
  return joinPath(home, homeRelative);
}

std::string runtimeDirectory() {
  std::string dir = systemEnvironment("KORVEL_RUNTIME_DIR");
  if (dir.empty()) {
    std::string xdg = systemEnvironment("XDG_RUNTIME_DIR");
    if (!xdg.empty() && xdg[0] == '/')
      dir = joinPath(xdg, "korvel");
    else
      dir = "/tmp/korvel-" + std::to_string(geteuid());
  }
  if (!makeDirectories(dir, 0700))
    return std::string();
  struct stat st;
  // An existing folder keeps its old owner and mode, so both are checked here. lstat does not
  // follow a link at the final name, unlike the stat in makeDirectories. The mask 022 covers
  // writing by group and others: 0755 passes, 0775 does not.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    return std::string();
  }
  return dir;
}

FileLock::FileLock(const std::string& path) {
  ScopedFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd)
    return;
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return;
  }
  // The descriptor moves into the member only once the lock is held, so locked() stays false after
  // a failed open or flock.
  fd_ = std::move(fd);
}

FileLock::~FileLock() = default;

}  // namespace posix
}  // namespace platform
}  // namespace korvel
