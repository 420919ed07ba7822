/*
 * Keeps the list of what an install put into the product folder as a JSON file at the top of that
 * folder, and compares an older list with a newer one to remove what the newer one lacks. Paths
 * are written in a system-independent form and checked on reading, so a record loaded from disk
 * hands the removal functions only paths that passed the check. The previous record has to be read
 * before the new one is written over it. Without a transaction, files and then folders go in one
 * call; with one, the folders wait for a separate call after the commit.
 */
#include "install/install_record.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "common/file_util.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/safe_path.h"
#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/text_codec.h"

namespace korvel {

namespace {

constexpr char kRecordFileName[] = "install_record.json";
constexpr char kTemporarySuffix[] = ".tmp";
// The writer and the reader share these keys, and records of earlier installs already use them.
// Renaming one loses that field when an upgrade reads an old record; renaming the files key makes
// the whole old record unreadable.
constexpr char kVersionKey[] = "version";
constexpr char kFilesKey[] = "files";
constexpr char kFoldersKey[] = "folders";
constexpr char kPathKey[] = "path";
constexpr char kSizeKey[] = "size";
constexpr char kMd5Key[] = "md5";
constexpr char kDisplayNameKey[] = "display_name";
constexpr char kAssetBaseNameKey[] = "asset_base_name";
constexpr char kManifestSerialKey[] = "manifest_serial";

constexpr auto kUnsafePathLog = KORVEL_SCRAMBLE_FORMAT(
    "#### install record %s: path %s refused, it leads out of the folder\n");
constexpr auto kRemovedLog = KORVEL_SCRAMBLE_FORMAT(
    "file %s is no longer part of the product: removed\n");
constexpr auto kNotRemovedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s is no longer part of the product but can't be removed: "
    "%s\n");
constexpr auto kFolderLinkRemovedLog = KORVEL_SCRAMBLE_FORMAT(
    "%s, a link in a folder's place, is no longer part of the product: "
    "removed (what it leads to is not touched)\n");
constexpr auto kFolderRefusedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### folder %s is no longer part of the product: refused, it passes "
    "through a link\n");

// A path of the program (ANSI, system separators) as the record keeps it:
// UTF-8 with '/' between levels, the same on every system.
std::string storedPath(const std::string& path) {
  // Where the separator is a backslash, skin\main.xml is stored as skin/main.xml; where it is
  // already '/', the replacement changes nothing.
  return replaceAll(ansiToUtf8(path), std::string(1, platform::kPathSeparator),
                    "/");
}

// A stored path back in the program's form; false when it could lead out
// of the product folder (or names nothing).
bool programPath(const std::string& stored, std::string* path) {
  std::vector<std::wstring> parts;
  // Only what could leave the folder is refused: a name an earlier version
  // recorded must stay removable.
  if (!splitRelativePath(platform::utf8ToWide(stored), &parts,
                         PathRule::kStaysBelow) ||
      parts.empty())
    return false;
  *path = platform::wideToAnsi(
      joinPath(parts, static_cast<wchar_t>(platform::kPathSeparator)));
  return true;
}

// The form in which paths of two records are compared. Without the folding, a file that went from
// Data.bin to data.bin between versions would count as dropped, and on a file system that ignores
// case the removal would hit the new file.
std::string comparable(const std::string& path) {
  return asciiLower(path);
}

}  // namespace

// `installDir` must end in a separator, since the name is appended as it is.
std::string installRecordPath(const std::string& installDir) {
  return installDir + kRecordFileName;
}

bool writeInstallRecord(const std::string& path, const InstallRecord& record) {
  Json::Value root(Json::objectValue);
  root[kVersionKey] = record.version;
  // The array is created even when there are no files, because readInstallRecord refuses a record
  // without one.
  Json::Value& files = root[kFilesKey] = Json::Value(Json::arrayValue);
  for (const RecordedFile& file : record.files) {
    Json::Value item(Json::objectValue);
    item[kPathKey] = storedPath(file.path);
    item[kSizeKey] = Json::Int64(file.size);
    item[kMd5Key] = file.md5;
    files.append(item);
  }
  Json::Value& folders = root[kFoldersKey] = Json::Value(Json::arrayValue);
  for (const std::string& folder : record.folders)
    folders.append(storedPath(folder));
  root[kDisplayNameKey] = ansiToUtf8(record.displayName);
  root[kAssetBaseNameKey] = ansiToUtf8(record.assetBaseName);
  // Serial 0 means that none is known, which is also what installedManifestSerial returns when
  // there is no readable record.
  if (record.manifestSerial != 0)
    root[kManifestSerialKey] = Json::UInt64(record.manifestSerial);

  Json::StreamWriterBuilder builder;
  builder["indentation"] = " ";
  builder["emitUTF8"] = true;
  const std::string text = Json::writeString(builder, root) + "\n";
  // The record lies at the top of the product folder: a link planted under
  // its name or its temporary name is replaced, never written through.
  return platform::writeFileBelow(platform::folderOfRelative(path),
                                  platform::nameOfRelative(path),
                                  kTemporarySuffix, text.data(), text.size());
}

// Builds the result in a local record and moves it out at the end, so `*record` is unchanged when
// false is returned. A damaged whole (unreadable, not JSON, no files array) fails; a damaged
// single entry is only skipped, and what it named is then left alone by the removal.
bool readInstallRecord(const std::string& path, InstallRecord* record) {
  std::string text;
  if (!platform::readFile(path, &text))
    return false;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // The object test must come before the key lookup: JsonCpp throws when a string key is looked up
  // in, say, an array or a number.
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) ||
      !root.isObject() || !root[kFilesKey].isArray())
    return false;
  InstallRecord read;
  if (root[kVersionKey].isString())
    read.version = root[kVersionKey].asString();
  if (root[kDisplayNameKey].isString())
    read.displayName = utf8ToAnsi(root[kDisplayNameKey].asString());
  if (root[kAssetBaseNameKey].isString())
    read.assetBaseName = utf8ToAnsi(root[kAssetBaseNameKey].asString());
  if (root[kManifestSerialKey].isUInt64())
    read.manifestSerial = root[kManifestSerialKey].asUInt64();
  for (const Json::Value& item : root[kFilesKey]) {
    if (!item.isObject() || !item[kPathKey].isString())
      continue;
    RecordedFile file;
    if (!programPath(item[kPathKey].asString(), &file.path)) {
      logLine(kUnsafePathLog, path.c_str(),
              printableText(item[kPathKey].asString()).c_str());
      continue;
    }
    if (item[kSizeKey].isIntegral())
      file.size = item[kSizeKey].asInt64();
    if (item[kMd5Key].isString())
      file.md5 = item[kMd5Key].asString();
    read.files.push_back(std::move(file));
  }
  // Unlike the files, the folders are optional: a record without them is still accepted.
  if (root[kFoldersKey].isArray()) {
    for (const Json::Value& item : root[kFoldersKey]) {
      std::string folder;
      if (!item.isString())
        continue;
      if (!programPath(item.asString(), &folder)) {
        logLine(kUnsafePathLog, path.c_str(),
                printableText(item.asString()).c_str());
        continue;
      }
      read.folders.push_back(std::move(folder));
    }
  }
  *record = std::move(read);
  return true;
}

uint64_t installedManifestSerial(const std::string& installDir) {
  InstallRecord record;
  if (!readInstallRecord(installRecordPath(installDir), &record))
    return 0;
  return record.manifestSerial;
}

int64_t recordedBytes(const InstallRecord& record) {
  int64_t total = 0;
  // A negative size counts as 0 so that it cannot lower the total: 100, -1 and 50 give 150.
  for (const RecordedFile& file : record.files)
    total += std::max<int64_t>(file.size, 0);
  return total;
}

// Returns how many dropped files could not be removed; one that is already gone is no failure.
// With previous files a.dll and old.dat and the current file A.dll, only old.dat is removed. Given
// a transaction, files are handed to its keep() instead of being deleted, so that a rollback can
// bring them back.
int removeDroppedFiles(const std::string& installDir,
                       const InstallRecord& previous,
                       const InstallRecord& current,
                       InstallTransaction* transaction) {
  std::set<std::string> kept;
  for (const RecordedFile& file : current.files)
    kept.insert(comparable(file.path));
  int failures = 0;
  for (const RecordedFile& file : previous.files) {
    if (kept.count(comparable(file.path)) != 0)
      continue;
    // The joined path serves the log only; the removal gets the folder and the relative path
    // separately.
    const std::string target = installDir + file.path;
    std::string reason;
    // Starts as failed, so the kFailed case below needs no assignment of its own.
    platform::EntryRemoval removal = platform::EntryRemoval::kFailed;
    if (transaction == nullptr) {
      removal = platform::removeFileBelow(installDir, file.path, &reason);
    } else {
      switch (transaction->keep(file.path, &reason)) {
        case InstallTransaction::Kept::kKept:
          removal = platform::EntryRemoval::kRemoved;
          break;
        case InstallTransaction::Kept::kNothing:
          removal = platform::EntryRemoval::kNothing;
          break;
        case InstallTransaction::Kept::kFailed:
          break;
      }
    }
    switch (removal) {
      case platform::EntryRemoval::kRemoved:
        logLine(kRemovedLog, target.c_str());
        break;
      case platform::EntryRemoval::kNothing:
        break;
      case platform::EntryRemoval::kFailed:
        logLine(kNotRemovedLog, target.c_str(), reason.c_str());
        ++failures;
        break;
    }
  }
  // Under a transaction the folders must stay until the commit, since a rollback may still put
  // files back into them; recordInstall removes them afterwards.
  if (transaction == nullptr)
    removeDroppedFolders(installDir, previous, current);
  return failures;
}

// Run this after the dropped files are gone, or their folders are not yet empty and stay. Previous
// folders skin and skin/old with only skin in the current record leave skin/old as the one
// candidate.
void removeDroppedFolders(const std::string& installDir,
                          const InstallRecord& previous,
                          const InstallRecord& current) {
  std::set<std::string> keptFolders;
  for (const std::string& folder : current.folders)
    keptFolders.insert(comparable(folder));
  std::vector<std::string> folders;
  for (const std::string& folder : previous.folders) {
    if (keptFolders.count(comparable(folder)) == 0)
      folders.push_back(folder);
  }
  // A folder that still holds something (the user's files) stays; one
  // below a link is not entered.
  platform::removeEmptyFoldersBelow(
      installDir, std::move(folders),
      [](const std::string& folder, platform::FolderRemoval removal) {
        // Only the two link outcomes are logged; any other passes silently.
        if (removal == platform::FolderRemoval::kLinkRemoved)
          logLine(kFolderLinkRemovedLog, folder.c_str());
        else if (removal == platform::FolderRemoval::kThroughLink)
          logLine(kFolderRefusedLog, folder.c_str());
      });
}

}  // namespace korvel
