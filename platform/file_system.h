// Small file system services on paths in the ANSI code page: existence
// tests, the temporary folder, folder creation, opening, reading, deletion
// and replacement of files, files written in one step, the removal of
// folders left empty and folder listings. Code above the platform layer
// reaches files only through these (or through native_path.h for
// libraries): the POSIX stand-in gives every path to the system as UTF-8,
// the names its file system holds.

#ifndef PLATFORM_FILE_SYSTEM_H_
#define PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// Makes the file at `path` anew so that readers find the old file or the
// whole new one, never a part: `write` creates the new file at `temporary`
// (a name beside `path`, on the same volume, that the caller chooses),
// which then replaces `path` as replaceFile does. False when `write` or the
// replacement fails; the temporary file is then removed and `path` is as
// it was.
bool replaceFileThrough(
    const std::string& path,
    const std::string& temporary,
    const std::function<bool(const std::string& temporary)>& write);

// Writes the `size` bytes at `data` as the file at `path` in the same way,
// through `temporary`.
bool writeFileAtomically(const std::string& path,
                         const std::string& temporary,
                         const void* data,
                         size_t size);

// What removeFolderIfEmpty found at a path.
enum class FolderRemoval {
  kRemoved,   // an empty folder, now gone
  kNotEmpty,  // a folder that holds something, or cannot be read: it stays
  kNoFolder,  // nothing, or a file
  kFailed,    // an empty folder that the system refused to remove
};

// Removes the folder at `path` when it is empty. A folder that holds
// something (the user's files, a file that could not be removed) stays.
FolderRemoval removeFolderIfEmpty(const std::string& path);

// Removes each of `folders` that is empty, the deepest (longest path)
// first, so that a folder emptied by the removal of its sub-folders goes
// too. `outcome`, when given, hears what became of each.
void removeEmptyFolders(
    std::vector<std::string> folders,
    const std::function<void(const std::string& folder, FolderRemoval)>&
        outcome = nullptr);

// Calls `visit` with each entry of the folder at `folder` (not those of its
// sub-folders), in the order the system lists them, until `visit` returns
// false or the listing fails. A folder that cannot be read has no entries.
void forEachInFolder(
    const std::string& folder,
    const std::function<bool(const std::filesystem::directory_entry&)>& visit);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_FILE_SYSTEM_H_
