// A local folder, or on Windows a share (\\server\share\...), laid out as
// the packaging tool's output tree, that the installer reads before the
// network (-source): the download manifest, the download settings, each
// with its signature, at the paths they have below the download base
// address, the skins ("skins/<product id>.zip", which a layout run adds),
// and the packages, found by their SHA-256 and name:
//
//   <folder>/files/<sha256>/<file name>      a package (the tree a layout
//                                            run writes, and the
//                                            packager's publish-safe one)
//   <folder>/files/<folders>/<file name>     a package in the tree named
//                                            by the product's folders
//
// The folder is the administrator's choice and is read as its path says;
// the paths below it come from the manifest, whose reader has refused any
// that climb out, and are checked again here. Nothing read here is trusted
// on that account: the documents are checked by their signatures, and a
// package is taken only when its size and SHA-256 are the manifest's.
// Reads go through the platform layer's files.
//
// Thread safety: a SourceFolder is not changed after it is made; every
// call may come from any thread.

#ifndef DOWNLOAD_SOURCE_FOLDER_H_
#define DOWNLOAD_SOURCE_FOLDER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "download/download_types.h"

namespace korvel {

class SourceFolder {
 public:
  // The folder at `folder` (ANSI; a separator is added when it ends
  // without one). Empty: no folder.
  explicit SourceFolder(std::string folder = std::string());

  bool empty() const { return path_.empty(); }
  // The folder, ending with the path separator; empty for none.
  const std::string& path() const { return path_; }

  // Reads the document at `relative` ('/' between levels, as below the
  // download base address: "korvel_manifest.xml",
  // "data/setupconfig/setupdownload.config"). False when the folder has no
  // such file, it cannot be read, or the path would climb out.
  bool readDocument(const std::string& relative, std::string* bytes) const;

  // The path of the document at `relative` in the folder (whether or not
  // it is there); empty for a path that would climb out or no folder.
  std::string documentPath(const std::string& relative) const;

  // What readPackage found.
  struct Lookup {
    enum Kind {
      kTaken,    // read whole, with the entry's size and SHA-256
      kMissing,  // no file under either name
      kDamaged,  // a file, but of another size or SHA-256, or unreadable
    };
    Kind kind = kMissing;
    std::string path;    // the file taken or found damaged
    std::string why;     // kDamaged: what was wrong, for the log
    std::string sha256;  // kTaken: the SHA-256 of the bytes
  };

  // Looks for the package of `entry` under its two names, in the order
  // above, and reads the first whose size is the entry's into the `size`
  // bytes that `place` gives (asked before each such file is read, and
  // giving the same place each time; null from it ends the lookup as
  // kMissing), computing the SHA-256 as it reads. A file that is not the
  // published package is passed over for the next name; both failing gives
  // kDamaged for the first of them.
  Lookup readPackage(const DownloadEntry& entry,
                     const std::function<uint8_t*()>& place) const;

  // Where the package of `entry` lies below a folder in the tree that a
  // layout run writes: "files\<sha256>\<file name>" with the system's
  // separator; empty when its SHA-256 or name cannot make a path.
  static std::string packagePath(const DownloadEntry& entry);

 private:
  // The path of `relative` below the folder when it stays below it.
  std::string below(const std::string& relative) const;

  std::string path_;
};

}  // namespace korvel

#endif  // DOWNLOAD_SOURCE_FOLDER_H_
