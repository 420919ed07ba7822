// The install record: what an install put into the product folder, kept in
// that folder so that an upgrade can remove the files the new version no
// longer has and the uninstaller removes exactly what was installed (files
// the user added stay).
//
// A JSON document in UTF-8 (docs/formats.md): the installer's version, and
// every file (path below the product folder, size, MD5 digest) and every
// folder the manifest made, the product's display and asset base names and
// the serial of the installed manifest. It
// is written to a temporary name and renamed, so a reader finds the old record
// or the new one, never half of one.
//
// The record lies in a folder that others can write, so it is read as
// outside input: a path that could lead out of the product folder is
// dropped (with a log line) as the manifest's would be.

#ifndef INSTALL_INSTALL_RECORD_H_
#define INSTALL_INSTALL_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "download/install_transaction.h"

namespace korvel {

struct RecordedFile {
  std::string path;  // below the product folder, ANSI, system separators
  int64_t size = 0;  // bytes when it was installed
  std::string md5;   // the manifest's digest of it
};

struct InstallRecord {
  std::string version;               // the installer that wrote it
  std::vector<RecordedFile> files;   // in manifest order
  std::vector<std::string> folders;  // below the product folder, ANSI,
                                     // parents before their children
  // The product's display name (the desktop shortcut's name) and asset
  // base name (the icon files' name), ANSI, for the uninstaller. Records of
  // earlier versions have neither: both are then empty.
  std::string displayName;
  std::string assetBaseName;
  // The serial of the signed manifest that was installed: a later install
  // into the folder refuses a manifest with a lower one. 0 in records of
  // earlier versions, which accept any.
  uint64_t manifestSerial = 0;
};

// The record's path in the product folder `installDir` (ending with the
// separator).
std::string installRecordPath(const std::string& installDir);

// Writes `record` to `path` (temporary name, then rename). False when it
// could not be written; nothing is left under either name then.
bool writeInstallRecord(const std::string& path, const InstallRecord& record);

// Reads the record at `path`. False when there is none or it is not a
// record; unsafe paths in it are dropped.
bool readInstallRecord(const std::string& path, InstallRecord* record);

// The manifest serial that the record of product folder `installDir`
// (ending with the separator) keeps; 0 when there is no record or it keeps
// none.
uint64_t installedManifestSerial(const std::string& installDir);

// Sum of the recorded files' sizes.
int64_t recordedBytes(const InstallRecord& record);

// Removes from `installDir` the files of `previous` that `current` does not
// list (the paths compared without regard to ASCII case, as Windows names
// files), and then those of its folders that are left empty and that
// `current` does not list either. Nothing is removed through a link: a
// file below a folder that has become a link stays, and a link in a
// dropped folder's place goes as itself. Logs what it removed and what it
// could not. Returns how many files it could not remove.
//
// An upgrade gives its `transaction`: each file is then kept by it (moved
// out of the product, back on a rollback) rather than deleted, and the
// folders are left for removeDroppedFolders() once it has committed.
int removeDroppedFiles(const std::string& installDir,
                       const InstallRecord& previous,
                       const InstallRecord& current,
                       InstallTransaction* transaction = nullptr);

// Removes the folders of `previous` that `current` does not list and that
// are empty, the deepest first, never through a link (a link in a
// folder's place goes as itself).
void removeDroppedFolders(const std::string& installDir,
                          const InstallRecord& previous,
                          const InstallRecord& current);

}  // namespace korvel

#endif  // INSTALL_INSTALL_RECORD_H_
