// The download manifest and the download settings as a server could send
// them. Every input is read both ways (a manifest body is no settings object
// and the other way round, so each reader also sees the other's documents).
// Every record the manifest yields, and the download entry made of it, must
// keep what manifest.h promises: a relative path that stays inside the
// install folder and names a file, sizes within the limit, and an address
// that is the record's address followed by the file name alone,
// percent-encoded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "download/manifest.h"
#include "fuzz_support.h"
#include "platform/text_codec.h"

namespace korvel {
namespace {

// The components of an ANSI path as the installer later reads it (wide text,
// both separators). Checked here on their own terms rather than through the
// reader's own helper.
std::vector<std::wstring> components(const std::string& ansi) {
  const std::wstring wide = platform::ansiToWide(ansi.data(), ansi.size());
  std::vector<std::wstring> parts(1);
  for (wchar_t c : wide) {
    if (c == L'\\' || c == L'/')
      parts.emplace_back();
    else
      parts.back().push_back(c);
  }
  return parts;
}

// A path relative to the install folder that cannot leave it: no leading
// separator, no empty component (so no "//" either), no drive or stream
// colon, and no component made of dots and spaces alone ("..", "...",
// ".. ", which Windows reads as "..").
void checkInside(const std::string& path) {
  KORVEL_FUZZ_CHECK(!path.empty(), "empty path");
  for (const std::wstring& part : components(path)) {
    KORVEL_FUZZ_CHECK(!part.empty(), "empty component in " + path);
    KORVEL_FUZZ_CHECK(part.find(L':') == std::wstring::npos,
                      "colon in " + path);
    KORVEL_FUZZ_CHECK(part.find_first_not_of(L". ") != std::wstring::npos,
                      "dots-only component in " + path);
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// The url is the address, then the file name's code-page bytes with every
// byte outside ASCII letters, digits and - . _ ~ as %XX.
void checkEntry(const ManifestRecord& record, const DownloadEntry& entry) {
  KORVEL_FUZZ_CHECK(entry.relativePath == record.relativePath,
                    entry.relativePath);
  KORVEL_FUZZ_CHECK(entry.size == record.size, record.relativePath);
  KORVEL_FUZZ_CHECK(entry.md5 == record.md5, record.relativePath);
  KORVEL_FUZZ_CHECK(
      entry.url.compare(0, record.address.size(), record.address) == 0,
      entry.url);
  const std::string encoded = entry.url.substr(record.address.size());
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~';
    if (unreserved) {
      decoded.push_back(c);
      continue;
    }
    KORVEL_FUZZ_CHECK(c == '%' && i + 2 < encoded.size() &&
                          hexValue(encoded[i + 1]) >= 0 &&
                          hexValue(encoded[i + 2]) >= 0,
                      "not percent-encoded: " + encoded);
    decoded.push_back(static_cast<char>(hexValue(encoded[i + 1]) * 16 +
                                        hexValue(encoded[i + 2])));
    i += 2;
  }
  const std::vector<std::wstring> parts = components(record.relativePath);
  KORVEL_FUZZ_CHECK(decoded == platform::wideToAnsi(parts.back()),
                    "the url names another file: " + encoded);
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  const std::string body(reinterpret_cast<const char*>(data), size);

  Manifest manifest;
  if (readManifest(body, &manifest)) {
    int64_t sum = 0;
    for (const ManifestRecord& record : manifest.records) {
      checkInside(record.relativePath);
      KORVEL_FUZZ_CHECK(record.size >= 0, record.relativePath);
      sum += record.size;
      checkEntry(record, makeDownloadEntry(record));
    }
    for (const std::string& folder : manifest.folders)
      checkInside(folder);
    // The total also counts refused items, never fewer bytes than the
    // records hold, and stays below the limit.
    KORVEL_FUZZ_CHECK(sum <= manifest.totalBytes, std::to_string(sum));
    KORVEL_FUZZ_CHECK(
        manifest.totalBytes >= 0 && manifest.totalBytes <= kManifestTotalLimit,
        std::to_string(manifest.totalBytes));
  }

  const DownloadSettings settings = readDownloadSettings(body);
  KORVEL_FUZZ_CHECK(settings.maxThreads != 0, "a thread count of 0");
  return 0;
}
