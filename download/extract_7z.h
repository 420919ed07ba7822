// Unpacking of a 7z package straight from the memory buffer it was
// downloaded into: every entry is written below a target folder, so the
// archive itself never touches the disk. libarchive reads the archive (LZMA,
// LZMA2, PPMd, BZip2, Deflate and the BCJ and BCJ2 filters, solid or not) and
// writes the entries; this module is the glue around it: the checks that
// keep every entry inside the folder, the progress notifications and the
// result the deployment receives.

#ifndef DOWNLOAD_EXTRACT_7Z_H_
#define DOWNLOAD_EXTRACT_7Z_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvel {

class Cancellation;

// The caller's per-file callback: the full path of a file just written and
// 0. Its result is not used.
using ExtractFileCallback = std::function<int(const wchar_t* path, int)>;

// Progress of one extraction: the unpacked size of the whole archive, then
// one notification per file written. Each notification adds the file's size
// to doneBytes, writes the line "<doneBytes>      <archiveBytes>" (six
// spaces) to standard output and calls the caller's callback with the file's
// path.
class MyProgressCallback {
 public:
  explicit MyProgressCallback(ExtractFileCallback callback);

  // The total unpacked size of the archive, announced before the first file.
  void onTotal(uint64_t bytes);

  // A file was written completely at `path`; `bytes` is its size.
  void onFileDone(const std::wstring& path, uint64_t bytes);

  uint64_t doneBytes() const { return doneBytes_; }
  uint64_t archiveBytes() const { return archiveBytes_; }

 private:
  ExtractFileCallback callback_;
  uint64_t doneBytes_ = 0;
  uint64_t archiveBytes_ = 0;
};

// Unpacks the 7z archive of `size` bytes at `data` below `folder` (a wide
// path; missing folders on the way, the folder itself too, are created). A
// file already at an entry's path is replaced; the times stored in the
// archive and its read-only attribute (POSIX mode bits where the archive has
// them) are applied. `callback` may be empty.
//
// An entry that would land outside the folder (an absolute path, a drive, a
// ".." component, a symbolic link whose target is absolute or climbs with
// "..") or whose path holds a name Windows cannot keep as written (a device
// name such as "CON" or "nul.txt", a trailing dot or blank, a forbidden
// character; download/safe_path.h) is refused and logged, on every target;
// the other entries are still written.
//
// Returns 0 when every entry was written, 1 otherwise: no memory for the
// archive reader ("create memory stream failed"), a buffer that holds no
// readable 7z archive, a damaged entry, an entry that cannot be written or
// one that was refused ("decompress 7z from memory failed"). Entries written
// before a failure stay in place.
// What tells extract_7z the bytes free at a folder (the system's volume
// by default); tests give their own. Null restores the default.
using FreeSpaceProbe = int64_t (*)(const std::wstring& folder);
void setFreeSpaceProbe(FreeSpaceProbe probe);

// Bytes free at `folder` (or its nearest existing parent) as the probe
// tells; -1 when unknown.
int64_t freeSpaceAt(const std::wstring& folder);

// One place an archive's entry would be written, relative to the folder
// it is unpacked into: its components joined with the system's separator.
struct ArchiveEntryPath {
  std::wstring path;
  bool folder = false;
};

// Where extract_7z would write the entries of the 7z archive of `size`
// bytes at `data`, in the archive's order: the entries it refuses are left
// out. Read from the archive's header alone (nothing is decoded); empty
// when the buffer holds no readable archive.
std::vector<ArchiveEntryPath> archiveEntryPaths(const uint8_t* data,
                                                size_t size);

[[nodiscard]] int extract_7z(const uint8_t* data,
                             int32_t size,
                             const wchar_t* folder,
                             const ExtractFileCallback& callback);

// The same, stopped by `cancel` (may be null): once it comes, unpacking
// ends before the next entry or the next block of an entry's data, with
// 1 and the line "unpacking of <path> stopped"; what was written stays
// (the entry cut short only in part), for the caller to remove.
[[nodiscard]] int extract_7z(const uint8_t* data,
                             int32_t size,
                             const wchar_t* folder,
                             const ExtractFileCallback& callback,
                             const Cancellation* cancel);

}  // namespace korvel

#endif  // DOWNLOAD_EXTRACT_7Z_H_
