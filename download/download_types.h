// The records of a package download: one entry per package file as the
// download manifest lists it, one result per entry, and the byte ranges that
// a large file is fetched in.

#ifndef DOWNLOAD_DOWNLOAD_TYPES_H_
#define DOWNLOAD_DOWNLOAD_TYPES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvel {

// Files larger than this (strictly) may be fetched in ranges of this size.
inline constexpr int64_t kChunkSize = 16 * 1024 * 1024;

// Attempts in a row without progress after which a download of a package
// file, a range or a file on disk gives up.
inline constexpr int kDownloadAttempts = 3;

// Frees a byte vector's memory, not only its contents (clear keeps it).
inline void releaseMemory(std::vector<uint8_t>& bytes) {
  std::vector<uint8_t>().swap(bytes);
}

// One package file of the manifest.
struct DownloadEntry {
  std::string url;           // full download address of the archive
  std::string relativePath;  // target below the install folder, '\\'-joined
  int64_t size = 0;          // expected size of the archive in bytes
  std::string md5;           // expected MD5 of the unpacked target file
  std::string sha256;        // expected SHA-256 of the archive's bytes
  // The package's other addresses (the item's later url elements: the
  // mirrors of its download server), tried in order after url.
  std::vector<std::string> mirrorUrls;
};

// What became of one entry; results[i] belongs to entries[i].
struct DownloadResult {
  std::string relativePath;   // copied from the entry
  std::vector<uint8_t> data;  // the archive; empty when the download failed
  std::string md5;            // copied from the entry
  bool ok = false;            // data holds exactly the entry's size in bytes
  bool skipped = false;       // not fetched: the file was found in place
                              // (ok, no data)
  bool fromCache = false;     // some or all of data came from the package
                              // cache, not the network
  bool fromFolder = false;    // data was read from the local source folder
  // The SHA-256 of data, when it was computed as the bytes arrived (a
  // whole file from the network, or read from the source folder); empty
  // otherwise.
  std::string sha256;
  // The sources asked for the file, each once, in the order they were
  // first asked (PackageSources::serverOf of each address, and the source
  // folder's name when it was looked in), and those that delivered bytes
  // of it.
  std::vector<std::string> sourcesTried;
  std::vector<std::string> servedBy;
};

// One byte range of a file, `start` to `end` inclusive.
struct ChunkJob {
  int64_t start = 0;
  int64_t end = -1;
  // Where the bytes go. Null: they are appended to `data`, unless
  // makeTarget is set. Otherwise the range's own place of end - start + 1
  // bytes in the file's buffer, and `data` stays empty, so a large file is
  // never held twice.
  uint8_t* target = nullptr;
  // When set (and target is null): gives the range's place once its answer
  // has been judged a success and its first bytes are at hand, so the
  // file's buffer is made only when a server delivers; null when it cannot
  // be made (the transfer then fails).
  std::function<uint8_t*()> makeTarget;
  // For the first range of a file (start 0), when set: a server that
  // ignores the range and answers with the whole file, `fileSize` bytes
  // announced, has that answer taken as the file. Gives the file's buffer
  // (its first byte) when the answer begins; null declines, and the answer
  // is then one longer than the range.
  std::function<uint8_t*()> takeWholeFile;
  int64_t fileSize = 0;
  // When set: runs as an answer begins that honours the range (206
  // Partial Content), so the other ranges of the file may be asked for.
  std::function<void()> honoured;
  std::vector<uint8_t> data;
  // Bytes the last answer delivered. An answer longer than the range is cut
  // off at one byte more than the range's length (so it shows as wrong
  // without being held whole).
  int64_t received = 0;
  bool ok = false;  // the range's last attempt completed
  // Bytes of the range already in its place when a transfer begins (an
  // earlier source broke off after them), which the transfer does not ask
  // for again; after it, the bytes in place (0 when the answer was the
  // whole file or brought nothing that counts).
  int64_t held = 0;
  // The last answer was the whole file (see takeWholeFile): the file's
  // buffer holds it, and `received` is the file's size.
  bool wholeFile = false;
};

}  // namespace korvel

#endif  // DOWNLOAD_DOWNLOAD_TYPES_H_
