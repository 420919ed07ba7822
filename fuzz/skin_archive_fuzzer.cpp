// Skin archives as a server could send them: the ZIP is written to a file
// (the archive reads its skin from disk), opened, and every entry it holds
// is read, once with the kit's own entry limit and once with a small one.
// A read that succeeds gives exactly the entry's bytes and never more than
// the limit; one that does not keeps nothing; an entry that is listed is
// never missing.

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "platform/ascii_text.h"
#include "uikit/resources.h"

namespace korvel {
namespace {

// Small enough that most seeds have entries above it.
constexpr int64_t kSmallLimit = 512;

struct Listed {
  bool complete = false;  // `bytes` is the whole entry
  std::vector<uint8_t> bytes;
};

// How the archive looks names up: '\\' as '/', no leading '/', ASCII case
// folded.
std::string lookupKey(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  name.erase(0, name.find_first_not_of('/'));
  return platform::asciiLower(std::move(name));
}

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

Reader zipReader(const std::string& zip) {
  Reader a(archive_read_new());
  archive_read_support_format_zip(a.get());
  archive_read_support_filter_none(a.get());
  if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK)
    a.reset();
  return a;
}

// The regular entries of the ZIP by name, each with its bytes read up to
// one byte past `limit`. The headers are walked as the archive walks them,
// passing over the data of the entries before (libarchive may find other
// headers when the data is read); a later entry of the same name hides an
// earlier one.
std::map<std::string, Listed> listEntries(const std::string& zip,
                                          int64_t limit) {
  std::map<std::string, size_t> ordinals;
  Reader a = zipReader(zip);
  struct archive_entry* entry = nullptr;
  for (size_t ordinal = 0; a; ++ordinal) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      break;
    const char* name = archive_entry_pathname(entry);
    if (archive_entry_filetype(entry) == AE_IFREG && name != nullptr)
      ordinals[lookupKey(name)] = ordinal;
  }

  std::map<std::string, Listed> entries;
  for (const auto& [key, ordinal] : ordinals) {
    Listed& listed = entries[key];
    Reader b = zipReader(zip);
    bool found = b != nullptr;
    for (size_t i = 0; found && i <= ordinal; ++i) {
      const int rc = archive_read_next_header(b.get(), &entry);
      found = rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
    }
    char block[4096];
    while (found) {
      const la_ssize_t n = archive_read_data(b.get(), block, sizeof block);
      if (n == 0)
        listed.complete = true;
      if (n <= 0 || static_cast<int64_t>(listed.bytes.size()) > limit)
        break;
      listed.bytes.insert(listed.bytes.end(), block, block + n);
    }
  }
  return entries;
}

void checkRead(const uikit::ResourceArchive& archive,
               const std::string& name,
               const Listed& listed,
               int64_t limit) {
  using Result = uikit::ResourceArchive::ReadResult;
  std::vector<uint8_t> bytes(3, 0xAA);  // stale bytes must not survive
  const Result result = archive.read(name, &bytes, limit);
  KORVEL_FUZZ_CHECK(result != Result::kMissing, "listed but missing: " + name);
  if (result != Result::kOk) {
    KORVEL_FUZZ_CHECK(bytes.empty(), "a failed read kept bytes: " + name);
    return;
  }
  KORVEL_FUZZ_CHECK(static_cast<int64_t>(bytes.size()) <= limit,
                    name + " read past the limit");
  if (listed.complete) {
    KORVEL_FUZZ_CHECK(bytes == listed.bytes,
                      name + " read differs from its data");
  }
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  const std::string zip(reinterpret_cast<const char*>(data), size);
  const std::string path =
      (fuzz::scratchFolder("skin_archive") / "skin.zip").string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
  }

  uikit::ResourceArchive archive;
  if (!archive.open(path, ""))
    return 0;
  for (const auto& [name, listed] : listEntries(zip, uikit::kSkinEntryLimit)) {
    checkRead(archive, name, listed, uikit::kSkinEntryLimit);
    checkRead(archive, name, listed, kSmallLimit);
  }
  std::vector<uint8_t> bytes;
  KORVEL_FUZZ_CHECK(archive.read("no/such/entry.xml", &bytes) ==
                        uikit::ResourceArchive::ReadResult::kMissing,
                    "");
  return 0;
}
