// Packages kept on disk between runs, so that a run stopped or failed part
// way does not fetch again what had already arrived. Every package, and
// every range of a large package, is written into the cache folder as soon
// as it has arrived whole; the next run takes it from there instead of the
// network.
//
// An entry is keyed by the SHA-256 of the package's bytes as the manifest
// publishes it (and checked against its size), so a package of another
// product version is never taken, and the same package published at another
// address is. An entry without a well-formed SHA-256 is never kept. A file
// is written under a temporary name and renamed, so a killed process never
// leaves a half entry under a final name; temporary files left by such a
// process are removed when the cache opens. What the cache gives is not
// trusted: the deployment checks it like any download (its SHA-256 first),
// and a package that fails is forgotten here and fetched again.
//
// The files, flat in the folder: "<key>.pkg" for a whole package,
// "<key>.<start>.rng" for the range of a package that starts at byte
// <start>, where <key> is the 64 hex digits of the SHA-256. Every call may
// come from any thread; writers of one entry never meet on a name.

#ifndef DOWNLOAD_PACKAGE_CACHE_H_
#define DOWNLOAD_PACKAGE_CACHE_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "download/download_types.h"

namespace korvel {

class PackageCache {
 public:
  // A cache in `folder` (ANSI, ending with the path separator). Empty: a
  // cache that keeps nothing and gives nothing.
  explicit PackageCache(std::string folder = std::string());
  PackageCache(const PackageCache&) = delete;
  PackageCache& operator=(const PackageCache&) = delete;

  const std::string& folder() const { return folder_; }

  // Creates the folder and removes temporary files that a killed process
  // left. False when the folder cannot be had: nothing is then kept.
  bool open();

  // The whole package of `entry` into `data` (whose memory is used when it
  // is enough), when the cache holds it with the entry's size. False, with
  // `data` emptied, otherwise.
  bool loadWhole(const DownloadEntry& entry, std::vector<uint8_t>& data);

  // Whether the range of `entry` from `start` with `length` bytes is kept.
  bool hasRange(const DownloadEntry& entry, int64_t start, int64_t length);

  // Reads that range into `place` (`length` bytes). False when it is not
  // kept or cannot be read whole.
  bool loadRange(const DownloadEntry& entry,
                 int64_t start,
                 int64_t length,
                 uint8_t* place);

  // Keeps `length` bytes at `bytes` as the whole package of `entry`
  // (`start` < 0) or as its range from `start`. A failure (a full disk)
  // keeps nothing and is not an error of the download.
  void store(const DownloadEntry& entry,
             int64_t start,
             const uint8_t* bytes,
             int64_t length);

  // Removes everything kept for `entry`: its whole package and its ranges.
  void forget(const DownloadEntry& entry);

  // Removes the folder and everything in it.
  void clear();

  // Total bytes of the files kept now (for tests and the log).
  int64_t keptBytes() const;

 private:
  // Whether `entry` can be kept (it has a well-formed SHA-256).
  bool keeps(const DownloadEntry& entry) const;
  // The hex key of an entry.
  static std::string keyOf(const DownloadEntry& entry);
  std::string wholePath(const DownloadEntry& entry) const;
  std::string rangePath(const DownloadEntry& entry, int64_t start) const;
  // Reads exactly `length` bytes of the file at `path` into `place`.
  static bool readExactly(const std::string& path,
                          int64_t length,
                          uint8_t* place);

  std::string folder_;
  std::atomic<uint64_t> writes_{0};  // makes every temporary name its own
};

}  // namespace korvel

#endif  // DOWNLOAD_PACKAGE_CACHE_H_
