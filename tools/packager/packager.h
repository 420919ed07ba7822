// The publisher's packaging tool: turns a product folder into what the
// download server serves to the installer. For every file of the product it
// writes one 7z package holding the file at the archive's root under its
// name with ".tmp" appended; then the XML download manifest (folders, names,
// MD5 digests of the unpacked files, addresses and package sizes) and the
// download settings document. The output folder is laid out as the server
// serves it below the download base address:
//
//   <out>/korvel_manifest.xml                   the download manifest
//   <out>/data/setupconfig/setupdownload.config the download settings
//   <out>/files/<folders>/<name>                one package per file
//
// docs/formats.md describes both documents.

#ifndef TOOLS_PACKAGER_PACKAGER_H_
#define TOOLS_PACKAGER_PACKAGER_H_

#include <cstdint>
#include <filesystem>
#include <string>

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
};

struct Outcome {
  bool ok = false;
  std::string error;  // why the product was refused, when not ok
  int files = 0;
  int64_t productBytes = 0;
  int64_t packageBytes = 0;
};

// Packs the product. On refusal nothing of a manifest is left in the output
// folder; earlier outputs of the tool there (manifest, settings, files/) are
// replaced by a successful run.
Outcome package(const Options& options);

}  // namespace packager
}  // namespace korvel

#endif  // TOOLS_PACKAGER_PACKAGER_H_
