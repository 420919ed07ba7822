#include "download/extract_7z.h"

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <utility>
#include <vector>

#include "common/cancellation.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "download/safe_path.h"
#include "platform/module.h"
#include "platform/native_path.h"
#include "platform/text_codec.h"

namespace korvel {

namespace {

constexpr auto kStreamFailedLog =
    KORVEL_SCRAMBLE_FORMAT("create memory stream failed\n");
constexpr auto kDecompressFailedLog =
    KORVEL_SCRAMBLE_FORMAT("decompress 7z from memory failed\n");
constexpr auto kProgressLog = KORVEL_SCRAMBLE_FORMAT("%llu      %llu\n");
constexpr auto kEntryRefusedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### archive entry %s refused: it would land outside %s\n");
constexpr auto kEntryBadNameLog = KORVEL_SCRAMBLE_FORMAT(
    "#### archive entry %s refused: it holds a name that Windows cannot "
    "keep\n");
constexpr auto kEntryFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### archive entry %s not written: %s\n");
constexpr auto kEntryWarningLog =
    KORVEL_SCRAMBLE_FORMAT("#### archive entry %s: %s\n");
constexpr auto kNoRoomLog = KORVEL_SCRAMBLE_FORMAT(
    "#### archive entry %s refused: it unpacks to %lld bytes, %lld are free\n");
constexpr auto kPastDeclaredLog = KORVEL_SCRAMBLE_FORMAT(
    "#### archive entry %s refused: it unpacks past the %lld bytes it "
    "declares\n");
constexpr auto kStoppedLog =
    KORVEL_SCRAMBLE_FORMAT("unpacking of %s stopped\n");

// Room left on the volume beyond an entry, for the system and the files
// that follow.
constexpr int64_t kFreeSpaceMargin = 64 * 1024 * 1024;

int64_t systemFreeSpace(const std::wstring& folder) {
  return platform::freeBytesAt(platform::nativePath(folder));
}

std::atomic<FreeSpaceProbe> g_freeSpaceProbe{nullptr};

constexpr wchar_t kSeparator = static_cast<wchar_t>(platform::kPathSeparator);

// Times and the read-only attribute; owners, ACLs and extended attributes
// of the packer's machine mean nothing here. A file already at an entry's
// place is deleted first, a read-only one too (UNLINK with
// CLEAR_NOCHANGE_FFLAGS), and never written through. ".." in the final path
// is refused by libarchive as well as by the checks below. libarchive's own
// absolute-path and symlink guards cannot be used: they judge the whole
// path, the install folder included, which is absolute and may pass through
// a link of the user's own; the checks below re-root them at the folder.
constexpr int kWriteFlags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
    ARCHIVE_EXTRACT_UNLINK | ARCHIVE_EXTRACT_CLEAR_NOCHANGE_FFLAGS;

// libarchive takes narrow paths on POSIX and wide ones on Windows; the
// overload for the native path type is the one used.
inline void setPathname(archive_entry* entry, const std::wstring& path) {
  archive_entry_copy_pathname_w(entry, path.c_str());
}
inline void setPathname(archive_entry* entry, const std::string& path) {
  archive_entry_copy_pathname(entry, path.c_str());
}
inline void setSymlink(archive_entry* entry, const std::wstring& path) {
  archive_entry_copy_symlink_w(entry, path.c_str());
}
inline void setSymlink(archive_entry* entry, const std::string& path) {
  archive_entry_copy_symlink(entry, path.c_str());
}
inline void setHardlink(archive_entry* entry, const std::wstring& path) {
  archive_entry_copy_hardlink_w(entry, path.c_str());
}
inline void setHardlink(archive_entry* entry, const std::string& path) {
  archive_entry_copy_hardlink(entry, path.c_str());
}

std::string forLog(const wchar_t* text) {
  return text == nullptr ? std::string("?") : platform::wideToAnsi(text);
}

const char* errorText(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "";
}

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

// A 7z reader over the buffer, without a copy of it; null when libarchive
// has no memory for one. `opened` tells whether the buffer is an archive.
Reader openReader(const uint8_t* data, size_t size, bool* opened) {
  Reader reader(archive_read_new());
  *opened = false;
  if (!reader)
    return reader;
  archive_read_support_format_7zip(reader.get());
  *opened = archive_read_open_memory(reader.get(), data, size) == ARCHIVE_OK;
  return reader;
}

// The unpacked size of all files of the archive, from its header alone: a
// 7z header lists every entry, and passing over entries without reading
// them decodes nothing.
uint64_t unpackedSize(const uint8_t* data, size_t size) {
  bool opened = false;
  Reader reader = openReader(data, size, &opened);
  if (!opened)
    return 0;
  uint64_t total = 0;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) >= ARCHIVE_WARN) {
    if (archive_entry_filetype(entry) == AE_IFREG &&
        archive_entry_size(entry) > 0)
      total += static_cast<uint64_t>(archive_entry_size(entry));
  }
  return total;
}

// Where an entry goes: its checked components below the folder. False when
// the entry must be refused.
bool targetOf(const wchar_t* name, std::vector<std::wstring>* parts) {
  return name != nullptr && splitRelativePath(name, parts);
}

// Whether a refused entry's name stays below the folder: it was then
// refused for a name Windows cannot keep (a device name, a trailing dot or
// blank, a forbidden character).
bool staysBelowButBadlyNamed(const wchar_t* name) {
  std::vector<std::wstring> parts;
  return name != nullptr &&
         splitRelativePath(name, &parts, PathRule::kStaysBelow) &&
         !splitRelativePath(name, &parts);
}

// A symbolic link may point only at or below its own folder (a relative
// target without ".."): every link the archives create then leads further
// down, so no chain of links, within one archive or across several, can
// lead out of the install folder.
bool linkTargetOf(const wchar_t* target, std::vector<std::wstring>* parts) {
  return target != nullptr && splitRelativePath(target, parts) &&
         !parts->empty();
}

class Extraction {
 public:
  Extraction(std::wstring folder,
             MyProgressCallback* progress,
             const Cancellation* cancel)
      : folder_(std::move(folder)), progress_(progress), cancel_(cancel) {
    while (!folder_.empty() &&
           (folder_.back() == L'\\' || folder_.back() == L'/'))
      folder_.pop_back();
  }

  // Writes every entry. False when any entry failed or was refused.
  bool run(archive* reader, archive* writer) {
    bool allWritten = true;
    archive_entry* entry = nullptr;
    for (;;) {
      if (isCancelled(cancel_)) {
        logLine(kStoppedLog, forLog(folder_.c_str()).c_str());
        return false;
      }
      int r = archive_read_next_header(reader, &entry);
      if (r == ARCHIVE_EOF)
        break;
      if (r < ARCHIVE_WARN)
        return false;  // the header itself is damaged
      if (!writeEntry(reader, writer, entry, &allWritten))
        return false;
    }
    if (archive_write_close(writer) < ARCHIVE_WARN) {
      // Folder times and modes are applied at the close.
      logLine(kEntryFailedLog, forLog(folder_.c_str()).c_str(),
              errorText(writer));
      allWritten = false;
    }
    return allWritten;
  }

 private:
  // One entry. Returns false when the archive cannot be read any further;
  // a refused or unwritable entry only clears *allWritten.
  bool writeEntry(archive* reader,
                  archive* writer,
                  archive_entry* entry,
                  bool* allWritten) {
    const wchar_t* name = archive_entry_pathname_w(entry);
    std::vector<std::wstring> parts;
    std::vector<std::wstring> linkParts;
    const unsigned type = archive_entry_filetype(entry);
    bool safe = targetOf(name, &parts);
    if (safe && type == AE_IFLNK)
      safe = linkTargetOf(archive_entry_symlink_w(entry), &linkParts);
    else if (safe && archive_entry_hardlink_w(entry) != nullptr)
      safe = targetOf(archive_entry_hardlink_w(entry), &linkParts) &&
             !linkParts.empty();
    // Device nodes, pipes and sockets have no place in a product folder.
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      safe = false;
    if (!safe && staysBelowButBadlyNamed(name)) {
      logLine(kEntryBadNameLog, forLog(name).c_str());
      *allWritten = false;
      return true;
    }
    if (!safe) {
      logLine(kEntryRefusedLog, forLog(name).c_str(),
              forLog(folder_.c_str()).c_str());
      *allWritten = false;
      return true;
    }
    if (parts.empty())
      return true;  // the folder itself (".")

    const std::wstring path =
        folder_ + kSeparator + joinPath(parts, kSeparator);
    setPathname(entry, platform::nativePath(path));
    if (type == AE_IFLNK) {
      setSymlink(entry, platform::nativePath(joinPath(linkParts, kSeparator)));
    } else if (!linkParts.empty()) {
      setHardlink(entry, platform::nativePath(folder_ + kSeparator +
                                              joinPath(linkParts, kSeparator)));
    }
    // 7z keeps the creation time in the field libarchive calls ctime; the
    // writer sets a file's creation time from birthtime.
    if (archive_entry_ctime_is_set(entry) &&
        !archive_entry_birthtime_is_set(entry)) {
      archive_entry_set_birthtime(entry, archive_entry_ctime(entry),
                                  archive_entry_ctime_nsec(entry));
    }

    // An entry that would not fit is refused before its file exists: an
    // archive that unpacks to far more than it holds cannot fill the disk.
    const int64_t declared =
        archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (type == AE_IFREG && declared > 0) {
      const int64_t free = freeSpaceAt(folder_);
      if (free >= 0 && declared > free - kFreeSpaceMargin) {
        logLine(kNoRoomLog, forLog(path.c_str()).c_str(),
                static_cast<long long>(declared), static_cast<long long>(free));
        *allWritten = false;
        return true;
      }
    }

    int r = archive_write_header(writer, entry);
    if (r < ARCHIVE_WARN) {
      logLine(kEntryFailedLog, forLog(path.c_str()).c_str(), errorText(writer));
      *allWritten = false;
      return r != ARCHIVE_FATAL;
    }
    if (r == ARCHIVE_WARN) {
      logLine(kEntryWarningLog, forLog(path.c_str()).c_str(),
              errorText(writer));
    }

    uint64_t written = 0;
    bool entryOk = true;
    bool readable = true;
    if (type == AE_IFREG)
      entryOk = copyData(reader, writer, path, declared, &written, &readable);
    r = archive_write_finish_entry(writer);
    if (r < ARCHIVE_WARN) {
      if (entryOk) {
        logLine(kEntryFailedLog, forLog(path.c_str()).c_str(),
                errorText(writer));
      }
      entryOk = false;
    } else if (r == ARCHIVE_WARN) {
      logLine(kEntryWarningLog, forLog(path.c_str()).c_str(),
              errorText(writer));
    }
    // libarchive applies a stored read-only attribute through the mode a
    // file is created with, which Windows does not take: set it here.
    if (entryOk && type == AE_IFREG && (archive_entry_perm(entry) & 0200) == 0)
      platform::setReadOnly(platform::nativePath(path));
    if (!entryOk)
      *allWritten = false;
    else if (type != AE_IFDIR)
      progress_->onFileDone(path, written);
    return readable;
  }

  // Copies the entry's data as libarchive decodes it, block by block.
  bool copyData(archive* reader,
                archive* writer,
                const std::wstring& path,
                int64_t declared,
                uint64_t* written,
                bool* readable) {
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    for (;;) {
      // A stopped run writes no more of the entry; the file cut short is
      // the caller's to remove.
      if (isCancelled(cancel_)) {
        logLine(kStoppedLog, forLog(path.c_str()).c_str());
        *readable = false;
        return false;
      }
      int r = archive_read_data_block(reader, &block, &length, &offset);
      if (r == ARCHIVE_EOF)
        return true;
      if (r != ARCHIVE_OK) {
        // A damaged stream or a CRC mismatch.
        logLine(kEntryFailedLog, forLog(path.c_str()).c_str(),
                errorText(reader));
        *readable = r != ARCHIVE_FATAL;
        return false;
      }
      // Data past the size the entry declares is not written: the entry
      // is refused (and its file removed by the caller's digest check).
      if (declared >= 0 && (offset < 0 || offset > declared ||
                            static_cast<int64_t>(length) > declared - offset)) {
        logLine(kPastDeclaredLog, forLog(path.c_str()).c_str(),
                static_cast<long long>(declared));
        return false;
      }
      if (archive_write_data_block(writer, block, length, offset) <
          ARCHIVE_OK) {
        logLine(kEntryFailedLog, forLog(path.c_str()).c_str(),
                errorText(writer));
        return false;
      }
      *written += length;
    }
  }

  std::wstring folder_;
  MyProgressCallback* progress_;
  const Cancellation* cancel_;
};

}  // namespace

void setFreeSpaceProbe(FreeSpaceProbe probe) {
  g_freeSpaceProbe.store(probe);
}

int64_t freeSpaceAt(const std::wstring& folder) {
  const FreeSpaceProbe probe = g_freeSpaceProbe.load();
  return probe != nullptr ? probe(folder) : systemFreeSpace(folder);
}

MyProgressCallback::MyProgressCallback(ExtractFileCallback callback)
    : callback_(std::move(callback)) {}

void MyProgressCallback::onTotal(uint64_t bytes) {
  archiveBytes_ = bytes;
}

void MyProgressCallback::onFileDone(const std::wstring& path, uint64_t bytes) {
  doneBytes_ += bytes;
  logLine(kProgressLog, static_cast<unsigned long long>(doneBytes_),
          static_cast<unsigned long long>(archiveBytes_));
  if (callback_)
    callback_(path.c_str(), 0);
}

std::vector<ArchiveEntryPath> archiveEntryPaths(const uint8_t* data,
                                                size_t size) {
  std::vector<ArchiveEntryPath> paths;
  try {
    platform::ScopedUtf8Names utf8Names;
    bool opened = false;
    Reader reader = openReader(data, size, &opened);
    if (!opened)
      return paths;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) >= ARCHIVE_WARN) {
      // The same judgement as the extraction's, which writes nothing else.
      const wchar_t* name = archive_entry_pathname_w(entry);
      const unsigned type = archive_entry_filetype(entry);
      std::vector<std::wstring> parts;
      std::vector<std::wstring> linkParts;
      bool safe = targetOf(name, &parts) && !parts.empty();
      if (safe && type == AE_IFLNK)
        safe = linkTargetOf(archive_entry_symlink_w(entry), &linkParts);
      else if (safe && archive_entry_hardlink_w(entry) != nullptr)
        safe = targetOf(archive_entry_hardlink_w(entry), &linkParts) &&
               !linkParts.empty();
      if (safe && (type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK))
        paths.push_back({joinPath(parts, kSeparator), type == AE_IFDIR});
    }
  } catch (...) {
    // Out of memory on the way: what was read so far.
  }
  return paths;
}

int extract_7z(const uint8_t* data,
               int32_t size,
               const wchar_t* folder,
               const ExtractFileCallback& callback) {
  return extract_7z(data, size, folder, callback, nullptr);
}

int extract_7z(const uint8_t* data,
               int32_t size,
               const wchar_t* folder,
               const ExtractFileCallback& callback,
               const Cancellation* cancel) {
  try {
    if (size < 0 || (data == nullptr && size > 0)) {
      logLine(kStreamFailedLog);
      return 1;
    }
    if (folder == nullptr || folder[0] == L'\0') {
      logLine(kDecompressFailedLog);
      return 1;
    }
    MyProgressCallback progress(callback);
    // Entry names are Unicode in 7z; on POSIX libarchive converts them
    // through the C library, which must speak UTF-8 for them to survive.
    platform::ScopedUtf8Names utf8Names;

    bool opened = false;
    Reader reader = openReader(data, static_cast<size_t>(size), &opened);
    Writer writer(archive_write_disk_new());
    if (!reader || !writer) {
      logLine(kStreamFailedLog);
      return 1;
    }
    if (!opened) {
      logLine(kDecompressFailedLog);
      return 1;
    }
    archive_write_disk_set_options(writer.get(), kWriteFlags);

    progress.onTotal(unpackedSize(data, static_cast<size_t>(size)));
    Extraction extraction(folder, &progress, cancel);
    if (!extraction.run(reader.get(), writer.get())) {
      logLine(kDecompressFailedLog);
      return 1;
    }
    return 0;
  } catch (...) {
    // Out of memory on the way.
    logLine(kDecompressFailedLog);
    return 1;
  }
}

}  // namespace korvel
