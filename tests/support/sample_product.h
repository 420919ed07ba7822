// The sample product (tools/sample_product) published on the local maker
// server, for tests that install it: packed by the packaging tool and
// uploaded into a test's namespace, so that a program given the server
// base "<server>/files/<ns>" finds its download manifest, download
// settings and packages there.

#ifndef TESTS_SUPPORT_SAMPLE_PRODUCT_H_
#define TESTS_SUPPORT_SAMPLE_PRODUCT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/maker_server.h"

namespace korvel {
namespace test_support {

// The file the sample product appends a record to at each start, beside
// itself: "start", one "arg=" line per argument, "cwd=", "end".
inline constexpr char kSampleProductRecord[] = "korvel-started.txt";

// The staged sample product folder of the build, as this program opens it.
std::string sampleProductFolder();

// The files of the sample product, relative to its folder, in UTF-8 with
// '/' between levels, sorted (the main executable among them).
std::vector<std::string> sampleProductFiles();

// Where a publish put each package.
struct PublishedProduct {
  // Each file of the product (UTF-8, '/' between levels) and the path of
  // its package in the space of the packages, as the manifest's address
  // names it: "download/files/<sha256>/<name, percent-encoded>".
  std::map<std::string, std::string> packages;
};

// Packs the sample product for the namespace of `space` and uploads the
// packages, the manifest and the settings below "download/" in it (the
// local profile's MANIFEST_BASE_URL and DOWNLOAD_SERVER are
// "{server}/download"). False, with `error` set, when packing or an upload
// fails.
bool publishSampleProduct(const ServerSpace& space,
                          std::string* error,
                          PublishedProduct* published = nullptr);

// A product folder to publish, and how.
struct ProductToPublish {
  std::string folder;  // UTF-8
  // Where the packages go (below "download/files/<sha256>/"), when not in
  // the space of the manifest: a test can then look at the package
  // requests alone.
  const ServerSpace* packageSpace = nullptr;
  std::string compression;  // the packager's; empty: its default
  int threadCount = 4;      // the settings' files at once
  // When set, the packages are not uploaded: the packager writes them into
  // this folder (UTF-8), which a static server serves at `staticAddress`.
  std::string staticFolder;
  std::string staticAddress;
  // When set, the packager's output tree (UTF-8), kept from one publish to
  // the next: a publish adds to what the earlier ones left there, and only
  // what it added is uploaded (in the order the packager published it).
  // Otherwise a temporary tree, removed afterwards.
  std::string treeFolder;
  uint64_t serial = 0;  // the signatures' serial; 0: the current time
};

// Packs `product` and uploads it as publishSampleProduct does; where each
// package went into `published`, when given.
bool publishProduct(const ServerSpace& space,
                    const ProductToPublish& product,
                    std::string* error,
                    PublishedProduct* published = nullptr);

// One start of the sample product as its record file tells it.
struct SampleProductStart {
  std::vector<std::string> arguments;
  std::string workingFolder;
};

// The starts recorded completely in the record file `path` (ANSI code page,
// as the installer's paths; empty when it is missing).
std::vector<SampleProductStart> readSampleProductStarts(
    const std::string& path);

}  // namespace test_support
}  // namespace korvel

#endif  // TESTS_SUPPORT_SAMPLE_PRODUCT_H_
