// 7z packages as a server could send them, unpacked into a fresh folder per
// input. Whatever the packages hold, nothing may appear beside the folder,
// no link may lead out of it (a symbolic link resolved, a hard link shared
// with a file elsewhere), only files, folders and links are made, and every
// file the progress reports lies inside it. The folder is removed after each
// input.
//
// An input that starts like a 7z archive is unpacked as it is. Any other
// input describes packages, a line per entry, and the target writes them
// with libarchive before unpacking them one after another into the same
// folder, as the packages of one install are; so the fuzzer works on names
// and link targets directly, not through bytes guarded by checksums:
//
//   f <name>[<tab><contents>]   a file
//   d <name>                    a folder
//   l <name><tab><target>       a symbolic link
//   --                          the next package
//
// Names and targets are UTF-8, stored as given.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "download/extract_7z.h"
#include "fuzz_support.h"
#include "platform/native_path.h"
#include "platform/text_codec.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// The room the volume reports: the extraction's own margin of 64 MiB and
// 64 MiB more, so an entry may be large but the fuzzer never waits on the
// system's answer or fills the disk.
int64_t plentyOfRoom(const std::wstring&) {
  return int64_t{128} * 1024 * 1024;
}

// `path` is `folder` or lies below it (both lexically normal).
bool within(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end())
             .first == folder.end();
}

// Everything below `parent` after an extraction into `folder` (a child of
// it): files, folders and links only, all inside `folder`, every symbolic
// link resolving inside it, and every hard link of a file found inside it.
void checkTree(const fs::path& parent, const fs::path& folder) {
  std::map<std::pair<dev_t, ino_t>, nlink_t> links;  // as the system counts
  std::map<std::pair<dev_t, ino_t>, nlink_t> seen;   // as found inside
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(parent, error);
       !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path path = it->path();
    KORVEL_FUZZ_CHECK(within(path, folder),
                      "written outside the folder: " + path.string());
    struct stat info = {};
    KORVEL_FUZZ_CHECK(::lstat(path.c_str(), &info) == 0, path.string());
    if (S_ISDIR(info.st_mode)) {
      // An archive may make a folder that its owner cannot enter; the walk
      // must still see what lies below it.
      ::chmod(path.c_str(), info.st_mode | S_IRWXU);
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      const fs::path target = fs::read_symlink(path);
      KORVEL_FUZZ_CHECK(target.is_relative(),
                        path.string() + " -> " + target.string());
      KORVEL_FUZZ_CHECK(
          within((path.parent_path() / target).lexically_normal(), folder),
          path.string() + " -> " + target.string());
      std::error_code unresolved;
      const fs::path resolved = fs::weakly_canonical(path, unresolved);
      if (!unresolved) {
        KORVEL_FUZZ_CHECK(within(resolved, folder),
                          path.string() + " resolves to " + resolved.string());
      }
      continue;
    }
    KORVEL_FUZZ_CHECK(S_ISREG(info.st_mode),
                      "neither file, folder nor link: " + path.string());
    const auto key = std::make_pair(info.st_dev, info.st_ino);
    links[key] = info.st_nlink;
    ++seen[key];
  }
  KORVEL_FUZZ_CHECK(!error,
                    "cannot walk " + parent.string() + ": " + error.message());
  for (const auto& [key, count] : links) {
    KORVEL_FUZZ_CHECK(seen[key] == count,
                      "a file inside shares its data with one outside");
  }
}

la_ssize_t appendBytes(struct archive*,
                       void* out,
                       const void* buffer,
                       size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  static_cast<std::vector<uint8_t>*>(out)->insert(
      static_cast<std::vector<uint8_t>*>(out)->end(), bytes, bytes + length);
  return static_cast<la_ssize_t>(length);
}

// One described package, written as a 7z archive (entries stored).
std::vector<uint8_t> writePackage(const std::vector<std::string>& lines) {
  platform::ScopedUtf8Names utf8Names;
  std::vector<uint8_t> package;
  struct archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  archive_write_set_format_option(a, "7zip", "compression", "store");
  archive_write_open(a, &package, nullptr, appendBytes, nullptr);
  for (const std::string& line : lines) {
    if (line.size() < 3 || line[1] != ' ')
      continue;
    const size_t tab = line.find('\t', 2);
    const std::string name = line.substr(2, tab - 2);
    const std::string extra =
        tab == std::string::npos ? std::string() : line.substr(tab + 1);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname_w(entry, platform::utf8ToWide(name).c_str());
    archive_entry_set_mtime(entry, 1614834367, 0);
    switch (line[0]) {
      case 'f':
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(extra.size()));
        break;
      case 'd':
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case 'l':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_copy_symlink_w(entry,
                                     platform::utf8ToWide(extra).c_str());
        break;
      default:
        archive_entry_free(entry);
        continue;
    }
    if (archive_write_header(a, entry) == ARCHIVE_OK && line[0] == 'f' &&
        !extra.empty()) {
      archive_write_data(a, extra.data(), extra.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return package;
}

// The packages an input stands for: itself when it starts like a 7z
// archive, else those it describes.
std::vector<std::vector<uint8_t>> packagesOf(const uint8_t* data, size_t size) {
  static const char kSignature[] = "7z\xBC\xAF\x27\x1C";
  if (size >= 6 && std::memcmp(data, kSignature, 6) == 0)
    return {std::vector<uint8_t>(data, data + size)};
  std::vector<std::vector<uint8_t>> packages;
  std::vector<std::string> lines;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line == "--") {
      packages.push_back(writePackage(lines));
      lines.clear();
    } else {
      lines.push_back(line);
    }
    start = end + 1;
  }
  packages.push_back(writePackage(lines));
  return packages;
}

}  // namespace
}  // namespace korvel

// libarchive sizes some buffers by what a header claims and copes with a
// failed allocation. A claim past 2 GiB fails as it does in the shipped
// 32-bit program, instead of being reported as a fault; the program's own
// allocations (operator new) are still reported.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvel::setFreeSpaceProbe(&korvel::plentyOfRoom);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  namespace fs = std::filesystem;
  if (size > static_cast<size_t>(INT32_MAX))
    return 0;
  const fs::path& parent = fuzz::scratchFolder("extract_7z");
  const fs::path folder = parent / "out";
  const std::wstring prefix = folder.wstring() + L"/";

  for (const std::vector<uint8_t>& package : packagesOf(data, size)) {
    const int result = extract_7z(
        package.data(), static_cast<int32_t>(package.size()),
        folder.wstring().c_str(), [&prefix](const wchar_t* path, int) {
          KORVEL_FUZZ_CHECK(
              std::wstring(path).compare(0, prefix.size(), prefix) == 0,
              "a file reported outside the folder");
          return 0;
        });
    KORVEL_FUZZ_CHECK(result == 0 || result == 1, std::to_string(result));
  }

  checkTree(parent, folder);
  fuzz::removeTree(folder);
  return 0;
}
