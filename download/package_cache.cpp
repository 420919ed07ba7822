#include "download/package_cache.h"

#include <cstdio>
#include <memory>

#include "common/text.h"
#include "download/signing.h"
#include "platform/file_system.h"

namespace korvel {

namespace {

// A temporary name puts its suffix last, as in "<key>.pkg.7.tmp", so keptBytes() does not count it
// and open() can find it.
constexpr char kWholeSuffix[] = ".pkg";
constexpr char kRangeSuffix[] = ".rng";
constexpr char kTemporarySuffix[] = ".tmp";

}  // namespace

PackageCache::PackageCache(std::string folder) : folder_(std::move(folder)) {}

bool PackageCache::open() {
  if (folder_.empty())
    return false;
  if (!platform::createFolders(folder_)) {
    folder_.clear();
    return false;
  }
  // Writes that a stopped run left half done. A removal that fails ends
  // the sweep.
  platform::forEachInFolder(folder_,
                            [this](const platform::FolderEntry& entry) {
                              return !endsWith(entry.name, kTemporarySuffix) ||
                                     platform::removeFile(folder_ + entry.name);
                            });
  return true;
}

// The digest becomes part of a file name, so its form is checked before any path is built from it.
bool PackageCache::keeps(const DownloadEntry& entry) const {
  return !folder_.empty() && isSha256Hex(entry.sha256);
}

std::string PackageCache::keyOf(const DownloadEntry& entry) {
  return entry.sha256;
}

std::string PackageCache::wholePath(const DownloadEntry& entry) const {
  return folder_ + keyOf(entry) + kWholeSuffix;
}

// The length is not in the name: a range with the same start but another length is told apart by
// the size test in hasRange().
std::string PackageCache::rangePath(const DownloadEntry& entry,
                                    int64_t start) const {
  return folder_ + keyOf(entry) + '.' + std::to_string(start) + kRangeSuffix;
}

bool PackageCache::readExactly(const std::string& path,
                               int64_t length,
                               uint8_t* place) {
  platform::File file = platform::openFile(path, "rb");
  if (!file)
    return false;
  // Large reads go straight into the place; the stream's own buffer would
  // only copy them once more.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  // Callers pass a length above 0; a negative one would turn into a huge count here.
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    const size_t got = std::fread(place, 1, left, file.get());
    // End of file and a read error both end here, with part of the place possibly overwritten.
    if (got == 0)
      return false;
    place += got;
    left -= got;
  }
  // A file that grew since its size was read is not this entry.
  return std::fgetc(file.get()) == EOF;
}

bool PackageCache::loadWhole(const DownloadEntry& entry,
                             std::vector<uint8_t>& data) {
  data.clear();
  if (!keeps(entry) || entry.size <= 0)
    return false;
  const std::string path = wholePath(entry);
  // Compared before the resize, so a missing or cut-off file costs no allocation.
  if (platform::fileSize(path) != entry.size)
    return false;
  try {
    data.resize(static_cast<size_t>(entry.size));
  } catch (const std::exception&) {
    // Unlike clear(), the swap also gives back the memory the vector held.
    std::vector<uint8_t>().swap(data);
    return false;
  }
  if (readExactly(path, entry.size, data.data()))
    return true;
  data.clear();
  return false;
}

bool PackageCache::hasRange(const DownloadEntry& entry,
                            int64_t start,
                            int64_t length) {
  return keeps(entry) && length > 0 &&
         platform::fileSize(rangePath(entry, start)) == length;
}

bool PackageCache::loadRange(const DownloadEntry& entry,
                             int64_t start,
                             int64_t length,
                             uint8_t* place) {
  return hasRange(entry, start, length) &&
         readExactly(rangePath(entry, start), length, place);
}

void PackageCache::store(const DownloadEntry& entry,
                         int64_t start,
                         const uint8_t* bytes,
                         int64_t length) {
  if (!keeps(entry) || length <= 0)
    return;
  // A start of 0 is a range, "<key>.0.rng"; the whole package needs a negative start.
  const std::string path =
      start < 0 ? wholePath(entry) : rangePath(entry, start);
  // Two threads storing one entry get different numbers, such as ".0.tmp" and ".1.tmp", and so
  // write separate files.
  const std::string temporary =
      path + '.' + std::to_string(writes_.fetch_add(1)) + kTemporarySuffix;
  (void)platform::writeFileAtomically(path, temporary, bytes,
                                      static_cast<size_t>(length));
}

void PackageCache::forget(const DownloadEntry& entry) {
  if (!keeps(entry))
    return;
  const std::string key = keyOf(entry) + '.';
  std::vector<std::string> doomed;
  platform::forEachInFolder(folder_, [&](const platform::FolderEntry& item) {
    if (startsWith(item.name, key))
      doomed.push_back(folder_ + item.name);
    return true;
  });
  for (const std::string& path : doomed)
    (void)platform::removeFile(path);
}

void PackageCache::clear() {
  if (folder_.empty())
    return;
  (void)platform::removeFolderTree(folder_);
}

int64_t PackageCache::keptBytes() const {
  if (folder_.empty())
    return 0;
  int64_t total = 0;
  // A size that cannot be read ends the count.
  platform::forEachInFolder(folder_, [&](const platform::FolderEntry& entry) {
    if (!endsWith(entry.name, kWholeSuffix) &&
        !endsWith(entry.name, kRangeSuffix))
      return true;
    if (entry.size < 0)
      return false;
    total += entry.size;
    return true;
  });
  return total;
}

}  // namespace korvel
