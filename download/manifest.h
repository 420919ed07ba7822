// The download manifest and the download settings: their fixed texts
// (shared with the publisher's packaging tool, which writes both documents)
// and their reading.
//
// The manifest is an XML document in the ANSI code page: a root element
// with one item element per package file, each with six children (folder,
// file, digest, address, size, and the SHA-256 of the package's bytes), the
// address repeated for each further address of the package (its mirrors,
// in the order they are tried); see docs/formats.md. Both documents are signed:
// beside each, a file of the same name with kSignatureSuffix appended holds its
// signature (download/signing.h). The settings are a JSON object with the
// number of files downloaded at once and whether large files are fetched in
// byte ranges.

#ifndef DOWNLOAD_MANIFEST_H_
#define DOWNLOAD_MANIFEST_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/scrambled_text.h"
#include "download/download_types.h"

namespace korvel {

inline constexpr auto kManifestRootElement = KORVEL_SCRAMBLE("manifest");
inline constexpr auto kManifestItemElement = KORVEL_SCRAMBLE("item");
inline constexpr auto kManifestFolderElement = KORVEL_SCRAMBLE("folder");
inline constexpr auto kManifestFileElement = KORVEL_SCRAMBLE("file");
inline constexpr auto kManifestDigestElement = KORVEL_SCRAMBLE("md5");
inline constexpr auto kManifestAddressElement = KORVEL_SCRAMBLE("url");
inline constexpr auto kManifestSizeElement = KORVEL_SCRAMBLE("size");
// SHA-256 of the package's bytes as published, 64 lower-case hex digits.
inline constexpr auto kManifestSha256Element = KORVEL_SCRAMBLE("sha256");

// Appended to a signed document's path to name its signature file.
inline constexpr auto kSignatureSuffix = KORVEL_SCRAMBLE(".minisig");

// The manifest's file name: on the server, below the manifest's base
// address, and in the path that a failed fetch reports.
inline constexpr auto kManifestLocalName =
    KORVEL_SCRAMBLE("korvel_manifest.xml");

// The download settings document, below the download server's address.
inline constexpr auto kSettingsPath =
    KORVEL_SCRAMBLE("/data/setupconfig/setupdownload.config");
// Its signature, beside it (kSettingsPath followed by kSignatureSuffix).
inline constexpr auto kSettingsSignaturePath =
    KORVEL_SCRAMBLE("/data/setupconfig/setupdownload.config.minisig");
inline constexpr auto kSettingsThreadCountKey =
    KORVEL_SCRAMBLE("downloadthreadcount");
inline constexpr auto kSettingsChunkedKey =
    KORVEL_SCRAMBLE("enablechunkdownload");

// The sum of a manifest's sizes must stay below this (32-bit counters).
inline constexpr int64_t kManifestTotalLimit = 2147483647;

// One usable item of the manifest.
struct ManifestRecord {
  // Target file below the install folder, components joined by the
  // system's path separator (folder text followed by file text).
  std::string relativePath;
  std::string md5;      // expected digest of the unpacked file
  std::string sha256;   // SHA-256 of the archive's bytes, 64 lower-case hex
  std::string address;  // base address of the archive, ending in "/"
  // The base addresses of the item's further url elements, in order.
  std::vector<std::string> mirrorAddresses;
  int32_t size = 0;  // archive size in bytes
};

// What a manifest holds.
struct Manifest {
  std::vector<ManifestRecord> records;  // in document order
  // Every sub-folder that an item's folder text names, relative to the
  // install folder, with the system's path separator.
  std::set<std::string> folders;
  // Sum of the sizes of all items whose size could be read, the refused
  // ones included, so that progress stays below the total when an item
  // cannot be installed.
  int32_t totalBytes = 0;
  // Item elements left out of the records (see readManifest): each is a
  // file of the product that will not be in place.
  int itemsLeftOut = 0;
  // Items whose package SHA-256 is missing or not 64 lower-case hex
  // digits. A manifest with any cannot bind what is downloaded to what was
  // published, and is refused as a whole.
  int withoutSha256 = 0;
};

// Reads a manifest body (entities processed, whitespace kept). Returns false
// when the body is not well-formed XML, its root element is not the
// manifest's, or two of its items have one target (compared as Windows
// compares paths: components split at '\\' and '/', letter case ignored,
// windowsPathKey), which is logged with the target: one file cannot be
// two, and whichever came last would win on disk while both were recorded.
// Items that cannot be installed are logged ("#### ...") and left out of
// the records, and counted in itemsLeftOut: an item without one of its
// five children or whose size is not a decimal number from 0 to
// 2147483647, an item whose folder or file text would leave the install
// folder (absolute, a drive, "..") or names what Windows cannot keep as
// written (splitRelativePath: a device name, a trailing dot or blank, a
// forbidden character), or one whose size would take the total past
// kManifestTotalLimit.
// Every item element without a well-formed SHA-256 is counted in
// withoutSha256 (and logged), whatever else it lacks. The body is taken
// by value and let go of once it is parsed: a caller done with its
// document moves it in.
bool readManifest(std::string body, Manifest* manifest);

// The download entry of a record: the url is the address followed by the
// file name part of the relative path, its code-page bytes percent-encoded
// (every byte outside ASCII letters, digits and - . _ ~); each mirror
// address gives a mirror url the same way.
DownloadEntry makeDownloadEntry(const ManifestRecord& record);

// How the package files are downloaded.
struct DownloadSettings {
  int32_t maxThreads = 1;  // files at once; negative: no limit
  bool chunked = false;    // files over 16 MiB in parallel ranges
};

// Reads the settings document. Each key is taken when it holds a value of
// its type ("downloadthreadcount" an integer, "enablechunkdownload" a
// boolean, 0 or 1 also accepted); anything else, and a body that is not a
// JSON object, leaves the default of that key. A thread count of 0 would
// admit no download and counts as 1.
DownloadSettings readDownloadSettings(const std::string& body);

}  // namespace korvel

#endif  // DOWNLOAD_MANIFEST_H_
