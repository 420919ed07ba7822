// Small file system services on paths in the ANSI code page: existence
// tests, the temporary folder, folder creation, opening, reading, deletion
// and replacement of files. Code above the platform layer reaches files only
// through these (or through native_path.h for libraries): the POSIX stand-in
// gives every path to the system as UTF-8, the names its file system holds.

#ifndef PLATFORM_FILE_SYSTEM_H_
#define PLATFORM_FILE_SYSTEM_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/scoped_generic.h"

namespace korvel {
namespace platform {

// True when a file or folder exists at `path`.
bool pathExists(const std::string& path);

// The size in bytes of the file at `path`; -1 when there is no file (a
// folder is none) or it cannot be read.
int64_t fileSize(const std::string& path);

// The user's temporary folder, ending with the path separator: GetTempPathA
// on Windows; TMPDIR, or /tmp when it is not set, on POSIX. Empty when the
// system gives none.
std::string tempFolder();

// Creates the folder `path` and every missing folder above it. A trailing
// separator is allowed. True when the folder exists afterwards; false when a
// level cannot be created (no right, a file in the way, an invalid name).
bool createFolders(const std::string& path);

// How a C stream is held and closed: the traits of File.
struct FileTraits {
  using Handle = std::FILE*;
  static Handle invalid() { return nullptr; }
  static bool isValid(Handle file) { return file != nullptr; }
  // std::fclose; false when bytes still buffered could not be written (the
  // file on disk is then incomplete).
  static bool close(Handle file);
};

// An open file and its one owner (scoped_generic.h): the file is closed when
// its File goes (or moves away), so no path out of a function leaves it
// open; a writer that must know whether every byte reached the file calls
// close() first. Move-only. File(std::fopen(...)) takes over a stream.
using File = ScopedGeneric<FileTraits>;

// Opens the file at `path` as std::fopen does with `mode` ("rb", "wb",
// "ab"...). An empty File when it cannot be opened.
File openFile(const std::string& path, const char* mode);

// Reads the whole file at `path` into `contents`. False when it cannot be
// opened or read (`contents` is then unchanged).
bool readFile(const std::string& path, std::string* contents);

// Deletes the file at `path`, a read-only one too. True when no file is
// there afterwards (also when there was none).
bool removeFile(const std::string& path);

// The same; when the file stays, `*reason` gets the system's short reason
// ("in use" when another program holds it open on Windows).
bool removeFile(const std::string& path, std::string* reason);

// Copies the file `from` to `to`, replacing a file there, with the source's
// permissions (a program stays runnable on POSIX). False when it cannot be
// read or written; `to` may then hold part of the copy.
bool copyFile(const std::string& from, const std::string& to);

// Removes the file at `path` when the system next starts: the way a running
// program's own file goes on Windows (MoveFileEx with
// MOVEFILE_DELAY_UNTIL_REBOOT, which needs an elevated process). On POSIX a
// running program's file can be unlinked, so the stand-in removes it at
// once. False when the system refused.
bool deleteFileAtRestart(const std::string& path);

// Moves the file `from` to `to`, replacing a file already at `to` (a
// read-only one too) in one step. False when the move is refused (for
// example a target held open by a running program); `from` then stays.
bool replaceFile(const std::string& from, const std::string& to);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_FILE_SYSTEM_H_
