// Helpers shared by the POSIX stand-ins of the platform services: the
// conversion of paths between the program and the system, file and folder
// operations, the folders they keep their state in, and safe file names made
// from outside text. Not used by code above the platform layer.
//
// The program keeps texts and paths in the ANSI code page (936 on POSIX, see
// text_codec.h), as on Windows; the system's names, environment and command
// lines are UTF-8. The conversion happens once, at the edge: a stand-in hands
// every program path to the system through systemText and takes every path
// from the system through programText. The file and folder helpers below
// take system (UTF-8) paths.

#ifndef PLATFORM_POSIX_SUPPORT_H_
#define PLATFORM_POSIX_SUPPORT_H_

#include <dirent.h>

#include <functional>
#include <string>

#include "platform/scoped_generic.h"

namespace korvel {
namespace platform {
namespace posix {

// A file descriptor (a file, socket or pipe end) and its one owner
// (scoped_generic.h).
struct FdTraits {
  using Handle = int;
  static int invalid() { return -1; }
  static bool isValid(int fd) { return fd >= 0; }
  static bool close(int fd);
};
using ScopedFd = ScopedGeneric<FdTraits>;

// An open folder listing (opendir) and its one owner.
struct DirTraits {
  using Handle = DIR*;
  static DIR* invalid() { return nullptr; }
  static bool isValid(DIR* dir) { return dir != nullptr; }
  static bool close(DIR* dir);
};
using ScopedDir = ScopedGeneric<DirTraits>;

// A program text (ANSI code page) as the system takes it: UTF-8. Bytes that
// are not valid in the code page become '?'.
std::string systemText(const std::string& ansi);

// A text from the system (UTF-8) as the program keeps it: the ANSI code page.
// A character the code page cannot hold, and a byte that is not UTF-8,
// becomes '?'.
std::string programText(const std::string& utf8);

// The value of an environment variable as the system holds it (UTF-8);
// empty when it is not set.
std::string systemEnvironment(const char* name);

// `base` + '/' + `name`, without doubling a '/' that `base` ends with.
std::string joinPath(const std::string& base, const std::string& name);

// Creates `path` and its missing parents with `mode`. True when it is a
// folder afterwards.
bool makeDirectories(const std::string& path, unsigned mode);

// Reads a whole file. False when it cannot be opened or read.
bool readFile(const std::string& path, std::string* contents);

// Makes the file at `path` anew through `temporary` (system paths): `fill`
// creates the new file there, which is then renamed over `path`. When
// either fails, the temporary file is unlinked and `path` stays as it was.
// The one body of that rule on POSIX: file_system.h's replaceFileThrough
// and writeFileAtomically below stand on it.
bool replaceFileThrough(const std::string& path,
                        const std::string& temporary,
                        const std::function<bool()>& fill);

// Writes `contents` to a temporary file of a new name beside `path`,
// flushes it to disk and renames it over `path`, so readers see the old or
// the new file, never a part. The file gets `mode`. False on any failure
// (nothing replaced); errno then tells why.
bool writeFileAtomically(const std::string& path,
                         const std::string& contents,
                         unsigned mode);

// A file name for an arbitrary text: bytes outside [A-Za-z0-9_.-], a
// leading '.', and '%' itself become %XX, so no text can name a path
// outside the folder or a hidden file. With `foldCase` ASCII letters are
// lowered first. A result longer than 200 bytes is cut and ends in a hash
// of the whole text.
std::string encodeFileName(const std::string& text, bool foldCase);

// The XDG base folder named by `variable` (for example XDG_STATE_HOME) when
// it holds an absolute path, otherwise $HOME + `homeRelative`; empty when
// neither is known. A system path.
std::string xdgBaseDirectory(const char* variable, const char* homeRelative);

// The folder for the program's locks and window sockets, created when
// missing: $KORVEL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/korvel, else
// /tmp/korvel-<uid>. It must belong to this user and be writable by nobody
// else (so nobody else can plant sockets or links in it); empty otherwise.
std::string runtimeDirectory();

// An exclusive advisory lock on a lock file, held until destruction. It
// excludes other processes and other threads of this one alike.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_.isOpen(); }

 private:
  ScopedFd fd_;  // closing it releases the lock
};

}  // namespace posix
}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_POSIX_SUPPORT_H_
