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
#include <functional>
#include <memory>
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

// Writes what the stream `file` still buffers and asks the system to put
// the file's data on the disk before it returns (fsync; FlushFileBuffers
// on Windows), so that what was written survives a power cut. False when
// either fails.
bool syncFile(std::FILE* file);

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
  kRemoved,      // an empty folder, now gone
  kNotEmpty,     // a folder that holds something, or cannot be read: it stays
  kNoFolder,     // nothing, or a file
  kFailed,       // an empty folder that the system refused to remove
  kLinkRemoved,  // a link in the folder's place: the link itself is gone,
                 // what it points at is untouched (HeldFolder only)
  kThroughLink,  // a folder above it is a link: not entered (HeldFolder
                 // only)
};

// Removes the folder at `path` when it is empty. A folder that holds
// something (the user's files, a file that could not be removed) stays.
FolderRemoval removeFolderIfEmpty(const std::string& path);

// Removes the folder at `path` with everything in it. A link (or junction)
// inside is removed as itself, never followed; a read-only file goes too.
// True when nothing is left at `path` (also when there was nothing); what
// could not be removed stays.
bool removeFolderTree(const std::string& path);

// Removes each of `folders` that is empty, the deepest (longest path)
// first, so that a folder emptied by the removal of its sub-folders goes
// too. `outcome`, when given, hears what became of each.
void removeEmptyFolders(
    std::vector<std::string> folders,
    const std::function<void(const std::string& folder, FolderRemoval)>&
        outcome = nullptr);

// One entry of a folder listing, as the system lists it (a link is
// described as itself, not as what it leads to).
struct FolderEntry {
  std::string name;  // in the ANSI code page; '?' for what it cannot hold
  bool isFolder = false;
  int64_t size = -1;  // bytes of a file; -1 for anything else
};

// Calls `visit` with each entry of the folder at `folder` (not those of its
// sub-folders, nor "." and ".."), in the order the system lists them, until
// `visit` returns false or the listing fails. A folder that cannot be read
// has no entries.
void forEachInFolder(const std::string& folder,
                     const std::function<bool(const FolderEntry&)>& visit);

// Inside a folder, never through a link.
//
// The product folder is trusted as the user chose it (its own path may
// pass through a link of theirs), but what lies below it may have been
// changed by anyone who can write there: a folder replaced by a symbolic
// link or a junction would let an elevated installer delete or write
// files elsewhere. Every removal, replacement and write below the product
// folder goes through a HeldFolder: the folder is reached from the top
// down, one level at a time, and a level that is a link is not entered.
// The levels stay open while the holder acts in the folder, so that the
// act sees the folder the walk checked:
// - POSIX: each level is opened with openat(O_NOFOLLOW | O_DIRECTORY)
//   relative to the one above, and the acts are unlinkat, renameat and
//   openat relative to the last one; writers that take a path get one
//   that resolves through the held descriptor (/proc/self/fd).
// - Windows: each level is opened with FILE_FLAG_OPEN_REPARSE_POINT and
//   refused when it carries FILE_ATTRIBUTE_REPARSE_POINT (a junction or a
//   symbolic link); the handles are held without FILE_SHARE_DELETE, so no
//   held level can be renamed or removed (and so replaced by a link) until
//   the holder lets go. (They share writing, which a rename inside the
//   folder needs.)
// An entry that is itself a link is acted on as itself: removed or
// replaced as a link, never followed.

// Where the walk to a held folder ended.
enum class FolderWalk {
  kHeld,         // every level entered; the folder is held
  kThroughLink,  // a level is a link (or junction): not entered
  kMissing,      // a level does not exist (or is a file)
  kFailed,       // a level could not be opened or created
};

// What an entry of a held folder is, judged without following it.
enum class EntryKind {
  kNone,    // no entry of that name
  kFile,    // a file
  kFolder,  // a real folder
  kLink,    // a link (or junction, or other reparse point) itself
};

// What removeEntry found.
enum class EntryRemoval {
  kRemoved,  // a file or a link, now gone
  kNothing,  // no entry of that name
  kFailed,   // it stays: a real folder, or the system refused
};

class HeldFolder {
 public:
  // Walks from `root` (the product folder, opened as its path says) down
  // through the folders of `relative` (system separators, '/' too on
  // Windows; empty: the root itself). With `create`, a missing level is
  // made, never through a link. The walk's outcome is in walk(); the
  // folder is held while the object lives.
  HeldFolder(const std::string& root, const std::string& relative, bool create);
  ~HeldFolder();
  HeldFolder(HeldFolder&&) noexcept;
  HeldFolder& operator=(HeldFolder&&) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  FolderWalk walk() const { return walk_; }
  bool held() const { return walk_ == FolderWalk::kHeld; }
  // The path of the level where the walk stopped (the link, the missing
  // or failed folder); empty when the folder is held.
  const std::string& stoppedAt() const { return stoppedAt_; }
  // root + relative, with a trailing separator: for log lines.
  const std::string& path() const { return path_; }

  // A path to the entry `name` of the held folder for code that opens
  // files by path (unpacking, copies, digests): on POSIX it resolves
  // through the held descriptor, so it reaches this folder whatever has
  // changed above it since; on Windows it is path() + name, whose levels
  // the held handles keep in place. Empty when the folder is not held.
  std::string entryPath(const std::string& name) const;

  // True when the entry `name` is a link (or junction, or other reparse
  // point) itself.
  bool isLink(const std::string& name) const;

  // What the entry `name` is (kNone also when the folder is not held).
  EntryKind entryKind(const std::string& name) const;

  // Moves the entry `from` of this folder to `toName` in the held folder
  // `to`: a rename on the same volume, never a copy, which moves the entry
  // itself (a link as the link) and replaces a file or link at `toName` as
  // itself (a read-only file too). False when refused, when either folder
  // is not held, or when the two lie on different volumes.
  bool moveEntryTo(const std::string& from,
                   const HeldFolder& to,
                   const std::string& toName) const;

  // Creates the file `name` in the held folder, open for writing, only
  // where no entry of that name is: an entry there (a link too, which is
  // never followed) makes it fail. An empty File when it cannot be made.
  File createEntry(const std::string& name) const;

  // Makes the held folder's entries as they are now durable, so that a
  // file created or renamed in it is still there after a power cut: fsync
  // of the folder on POSIX. Windows has no such call for a folder; its
  // file system logs the change of a folder's entries itself, and this
  // returns true.
  bool syncEntries() const;

  // Removes the entry `name` when it is a file or a link (a link to a
  // folder too: the link goes, what it points at stays). A real folder
  // stays (kFailed). `*reason`, when given, gets the system's short
  // reason of a failure.
  EntryRemoval removeEntry(const std::string& name, std::string* reason) const;

  // Renames the entry `from` to `to` in the held folder, replacing a file
  // or link at `to` as itself (a read-only file too). False when refused.
  bool renameEntry(const std::string& from, const std::string& to) const;

  // Removes the folder `name` of the held folder when it is empty; a link
  // in its place is removed as itself (kLinkRemoved).
  FolderRemoval removeFolderIfEmpty(const std::string& name) const;

 private:
  struct Levels;  // the open levels, per platform
  std::unique_ptr<Levels> levels_;
  FolderWalk walk_ = FolderWalk::kFailed;
  std::string stoppedAt_;
  std::string path_;
};

// The folder part of `relative` (up to its last separator; empty when it
// has none) and its name part: what HeldFolder and its acts take.
std::string folderOfRelative(const std::string& relative);
std::string nameOfRelative(const std::string& relative);

// The refusal text of a walk that did not hold its folder, for log
// lines: "passes through the link <path>", "<path> is missing", ...
std::string walkFailureText(const HeldFolder& folder);

// Removes the file or link at `relative` below `root` as HeldFolder does.
// A folder on the way that is a link: nothing is removed, kFailed, and
// `*reason` says which link. A folder on the way that is missing: kNothing.
EntryRemoval removeFileBelow(const std::string& root,
                             const std::string& relative,
                             std::string* reason);

// Removes each of the `folders` (relative to `root`) that is empty, the
// deepest first, never through a link; a link in a folder's place is
// removed as itself. `outcome`, when given, hears what became of each
// (with its full path).
void removeEmptyFoldersBelow(
    const std::string& root,
    std::vector<std::string> folders,
    const std::function<void(const std::string& folder, FolderRemoval)>&
        outcome = nullptr);

// Creates the folders of `relative` below `root`, never through a link.
// kHeld when they all exist afterwards; otherwise where the walk stopped
// (a link, a file in the way, a level that cannot be made), whose path
// goes to `*stoppedAt`.
FolderWalk createFoldersBelow(const std::string& root,
                              const std::string& relative,
                              std::string* stoppedAt);

// Makes the file at `relative` below `root` anew as replaceFileThrough
// does, never through a link: the temporary name (`relative` plus
// `temporarySuffix`) is cleared of whatever entry is there, `write`
// creates the file at the path it is given, which then replaces the entry
// at `relative` (a link there is replaced as itself). False, with
// `*reason` when given, when the folder cannot be held or a step fails;
// the temporary file is then removed.
bool replaceFileBelow(
    const std::string& root,
    const std::string& relative,
    const std::string& temporarySuffix,
    const std::function<bool(const std::string& temporary)>& write,
    std::string* reason = nullptr);

// The same with the `size` bytes at `data` as the new file.
bool writeFileBelow(const std::string& root,
                    const std::string& relative,
                    const std::string& temporarySuffix,
                    const void* data,
                    size_t size,
                    std::string* reason = nullptr);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_FILE_SYSTEM_H_
