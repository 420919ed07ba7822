// The publisher's packaging tool: turns a product folder into what the
// download server serves to the installer. For every file of the product it
// writes one 7z package holding the file at the archive's root under its
// name with ".tmp" appended; then the XML download manifest (folders, names,
// MD5 digests of the unpacked files, addresses, package sizes and the
// SHA-256 of each package) and the download settings document, and signs
// both with the publisher's key. The output folder is laid out as the
// server serves it below the download base address:
//
//   <out>/korvel_manifest.xml                   the download manifest
//   <out>/korvel_manifest.xml.minisig           its signature
//   <out>/data/setupconfig/setupdownload.config the download settings
//   <out>/data/setupconfig/setupdownload.config.minisig
//   <out>/files/<sha256>/<name>                 one package per file, in a
//                                               folder named by its SHA-256
//   <out>/manifests/<serial>.xml                every manifest published
//
// A package's address names its bytes, so a publish never changes what an
// address serves: it only adds packages, and the manifest goes live last,
// once every package it names is in place. An install that fetched an
// earlier manifest goes on fetching that manifest's packages. `prune`
// removes the packages that none of the last few manifests names.
//
// The tool also signs a published tree again (a later expiry) and checks
// one as the installer would. docs/formats.md describes the documents, the
// tree and the signatures.

#ifndef TOOLS_PACKAGER_PACKAGER_H_
#define TOOLS_PACKAGER_PACKAGER_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "download/signing.h"

namespace korvel {
namespace packager {

struct Options {
  std::filesystem::path productFolder;
  std::filesystem::path outputFolder;
  // Address at which the server serves the output folder; a "/" is added
  // when it does not end in one.
  std::string baseAddress;
  // The download settings written for the installer.
  int threadCount = 4;
  bool chunked = true;
  // 7z compression: "lzma2" (7-Zip's default), "lzma", "ppmd", "bzip2",
  // "deflate" or "copy"; level 0 to 9.
  std::string compression = "lzma2";
  int level = 5;
  // Files packed at the same time (at least 1).
  int jobs = 1;
  // Largest allowed sum of the product's file sizes and of the package
  // sizes: the manifest's sizes and the installer's counters are 32-bit.
  int64_t totalLimit = 2147483647;
  // The key that signs the manifest and the settings. The installer takes
  // nothing unsigned, so without a key the product is refused, unless
  // `writeUnsigned` asks for an unsigned tree (for tests of that refusal).
  std::optional<SecretKey> signingKey;
  bool writeUnsigned = false;
  // The signatures' serial (0: the current Unix time, which grows from one
  // publish to the next) and the days until they expire (from 1).
  uint64_t serial = 0;
  int expiresDays = 30;
  // Called with each file of the publish once it has its final name, in
  // the order the files appear to a server: every added package, the kept
  // copy of the manifest, the settings and their signature, the manifest's
  // signature and, last, the manifest. A package already in place with the
  // same bytes is not written again and not reported.
  std::function<void(const std::filesystem::path&)> published;
};

// One package of a publish.
struct PublishedPackage {
  std::string file;     // the product's file, UTF-8, '/' between levels
  std::string package;  // below the output folder, '/' between levels,
                        // each level's code-page bytes: files/<sha256>/<name>
  std::string sha256;
  bool added = false;  // false when the tree already held it
};

struct Outcome {
  bool ok = false;
  std::string error;  // why the product was refused, when not ok
  int files = 0;
  int64_t productBytes = 0;
  int64_t packageBytes = 0;
  // Of the signatures written (0 when unsigned).
  uint64_t serial = 0;
  int64_t expires = 0;  // Unix seconds
  // Of a publish: every package of the manifest, in its order.
  std::vector<PublishedPackage> packages;
};

// Packs the product and publishes it into the output folder: the packages
// first, then the manifest's kept copy, the settings, the signatures and
// the manifest, each written under a temporary name in its folder and then
// renamed, so that a server of the folder never shows a manifest before
// every package it names. What the folder held stays: the packages of
// earlier publishes (another version's addresses) and their kept
// manifests. On refusal nothing is published: the folder's live manifest,
// settings and packages are as they were.
Outcome package(const Options& options);

// Signs the manifest and the settings of the published tree `folder` again
// with `key` (serial and expiry as in Options), for example to extend the
// expiry. Refused when either document is missing, or when the serial is
// lower than the one of the tree's current manifest signature: installers
// that saw that one refuse a lower serial. package() refuses such a serial
// too. Only ok, error, serial and expires of the outcome are set.
Outcome signPublished(const std::filesystem::path& folder,
                      const SecretKey& key,
                      uint64_t serial,
                      int expiresDays);

// Checks the published tree `folder` as the installer will: both
// signatures against `keys` (form, key, signature, kind, expiry against
// `now`, Unix seconds), and every package of the manifest against its size
// and its SHA-256. One line per problem; none when the tree is right.
std::vector<std::string> verifyPublished(const std::filesystem::path& folder,
                                         const std::vector<PublicKey>& keys,
                                         int64_t now);

struct PruneOutcome {
  bool ok = false;
  std::string error;  // why nothing was removed, when not ok
  int manifestsKept = 0;
  int manifestsRemoved = 0;
  int packagesRemoved = 0;
  int64_t bytesRemoved = 0;
};

// Removes from the published tree `folder` the packages (and the package
// folders left empty) that neither the live manifest nor any of the last
// `keep` kept manifests names, and the kept manifests before those.
// Refused, removing nothing, when `keep` is below 1, or when the live
// manifest or one of the manifests kept is missing or cannot be read: the
// packages it names could not be told apart. Only package folders (named
// by 64 lower-case hexadecimal digits) below files/ are touched. Never run
// beside a publish into the same folder.
PruneOutcome prunePublished(const std::filesystem::path& folder, int keep);

}  // namespace packager
}  // namespace korvel

#endif  // TOOLS_PACKAGER_PACKAGER_H_
