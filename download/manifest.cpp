#include "download/manifest.h"

#include <json/json.h>
#include <tinyxml2.h>

#include <memory>
#include <unordered_map>

#include "common/log.h"
#include "common/text.h"
#include "download/safe_path.h"
#include "download/signing.h"
#include "platform/module.h"
#include "platform/text_codec.h"

namespace korvel {

namespace {

constexpr auto kItemIncompleteLog =
    KORVEL_SCRAMBLE_FORMAT("#### manifest item %d skipped: no <%s> element\n");
constexpr auto kItemBadSizeLog = KORVEL_SCRAMBLE_FORMAT(
    "#### manifest item %d skipped: size \"%s\" is not a byte count\n");
constexpr auto kItemUnsafeLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s refused: its path leads out of the install folder\n");
constexpr auto kItemBadNameLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s refused: its path holds a name that Windows cannot "
    "keep\n");
constexpr auto kItemNoSha256Log = KORVEL_SCRAMBLE_FORMAT(
    "#### manifest item %d has no well-formed SHA-256 of its package\n");
constexpr auto kItemPastLimitLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s refused: the package total would pass 2 GiB\n");
constexpr auto kItemSameTargetLog = KORVEL_SCRAMBLE_FORMAT(
    "#### manifest items %d and %d have one target %s: the manifest is "
    "refused\n");

constexpr wchar_t kSeparator = static_cast<wchar_t>(platform::kPathSeparator);

// A child's text; an empty element has none.
const char* childText(const tinyxml2::XMLElement* child) {
  const char* text = child->GetText();
  return text != nullptr ? text : "";
}

// A byte count of the manifest: decimal digits, blanks around them allowed,
// from 0 to 2147483647.
bool readSize(const std::string& text, int32_t* size) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return false;
  size_t last = text.find_last_not_of(blanks);
  int64_t value = 0;
  for (size_t i = first; i <= last; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    value = value * 10 + (text[i] - '0');
    if (value > 2147483647)
      return false;
  }
  *size = static_cast<int32_t>(value);
  return true;
}

// An ANSI path of the manifest, checked and given the system's separator.
// Split as wide text, so that the second byte of a double-byte character is
// never taken for a backslash.
bool nativeRelativePath(const std::string& ansi,
                        std::string* native,
                        std::vector<std::wstring>* parts) {
  if (!splitRelativePath(ansiToWide(ansi.data(), ansi.size()), parts))
    return false;
  *native = platform::wideToAnsi(joinPath(*parts, kSeparator));
  return true;
}

// Whether an ANSI path stays below its folder but holds a name that
// Windows cannot keep (a device name, a trailing dot or blank, a forbidden
// character): what its refusal is logged as.
bool staysBelowButBadlyNamed(const std::string& ansi) {
  const std::wstring path = ansiToWide(ansi.data(), ansi.size());
  std::vector<std::wstring> parts;
  return splitRelativePath(path, &parts, PathRule::kStaysBelow) &&
         !splitRelativePath(path, &parts);
}

// The first item of a target: its key (windowsPathKey) and the item's
// number in the document.
using TargetItems = std::unordered_map<std::wstring, int>;

}  // namespace

bool readManifest(std::string body, Manifest* manifest) {
  *manifest = Manifest();
  tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
  const tinyxml2::XMLError parsed = document.Parse(body.data(), body.size());
  // The parser keeps a copy of its own.
  std::string().swap(body);
  if (parsed != tinyxml2::XML_SUCCESS)
    return false;
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr || kManifestRootElement.str() != root->Name())
    return false;

  const std::string itemName = kManifestItemElement.str();
  const std::string childNames[] = {
      kManifestFolderElement.str(), kManifestFileElement.str(),
      kManifestDigestElement.str(), kManifestAddressElement.str(),
      kManifestSizeElement.str()};
  enum { kFolder, kFile, kDigest, kAddress, kSize };

  const std::string sha256Name = kManifestSha256Element.str();
  // Room for every item at once: a growing list of many records would be
  // held twice while it moves.
  size_t items = 0;
  for (const tinyxml2::XMLElement* item =
           root->FirstChildElement(itemName.c_str());
       item != nullptr; item = item->NextSiblingElement(itemName.c_str()))
    ++items;
  manifest->records.reserve(items);
  int64_t total = 0;
  int index = 0;
  TargetItems targets;
  targets.reserve(items);
  for (const tinyxml2::XMLElement* item =
           root->FirstChildElement(itemName.c_str());
       item != nullptr; item = item->NextSiblingElement(itemName.c_str())) {
    ++index;
    const tinyxml2::XMLElement* children[5];
    const char* missing = nullptr;
    for (int i = 0; i < 5; ++i) {
      children[i] = item->FirstChildElement(childNames[i].c_str());
      if (children[i] == nullptr && missing == nullptr)
        missing = childNames[i].c_str();
    }

    const tinyxml2::XMLElement* sha256 =
        item->FirstChildElement(sha256Name.c_str());
    const std::string sha256Text = sha256 != nullptr ? childText(sha256) : "";
    if (!isSha256Hex(sha256Text)) {
      logLine(kItemNoSha256Log, index);
      ++manifest->withoutSha256;
    }

    // A readable size counts towards the total even when the item cannot
    // be installed, so the wizard's percentage never reaches 100 without it.
    int32_t size = 0;
    bool sized = children[kSize] != nullptr &&
                 readSize(childText(children[kSize]), &size);
    bool pastLimit = sized && total + size > kManifestTotalLimit;
    if (sized && !pastLimit)
      total += size;

    if (missing != nullptr) {
      logLine(kItemIncompleteLog, index, missing);
      ++manifest->itemsLeftOut;
      continue;
    }
    if (!sized) {
      logLine(kItemBadSizeLog, index, childText(children[kSize]));
      ++manifest->itemsLeftOut;
      continue;
    }
    const std::string folderText = childText(children[kFolder]);
    const std::string fileText = childText(children[kFile]);
    const std::string pathText = folderText + fileText;
    ManifestRecord record;
    std::vector<std::wstring> parts;
    std::vector<std::wstring> pathParts;
    std::string folder;
    std::string file;
    // The folder and the file text must each stay below where they start,
    // and the file text must name a file.
    if (!nativeRelativePath(pathText, &record.relativePath, &pathParts) ||
        !nativeRelativePath(folderText, &folder, &parts) ||
        !nativeRelativePath(fileText, &file, &parts) || parts.empty()) {
      if (staysBelowButBadlyNamed(pathText))
        logLine(kItemBadNameLog, pathText.c_str());
      else
        logLine(kItemUnsafeLog, pathText.c_str());
      ++manifest->itemsLeftOut;
      continue;
    }
    if (pastLimit) {
      logLine(kItemPastLimitLog, pathText.c_str());
      ++manifest->itemsLeftOut;
      continue;
    }
    const auto first = targets.emplace(windowsPathKey(pathParts), index);
    if (!first.second) {
      logLine(kItemSameTargetLog, first.first->second, index,
              record.relativePath.c_str());
      return false;
    }
    if (!folder.empty())
      manifest->folders.insert(folder);
    record.md5 = childText(children[kDigest]);
    record.sha256 = sha256Text;
    record.address = childText(children[kAddress]);
    // Each further url element is another address of the same package.
    for (const tinyxml2::XMLElement* mirror =
             children[kAddress]->NextSiblingElement(
                 childNames[kAddress].c_str());
         mirror != nullptr;
         mirror = mirror->NextSiblingElement(childNames[kAddress].c_str()))
      record.mirrorAddresses.push_back(childText(mirror));
    record.size = size;
    manifest->records.push_back(std::move(record));
  }
  manifest->totalBytes = static_cast<int32_t>(total);
  return true;
}

DownloadEntry makeDownloadEntry(const ManifestRecord& record) {
  DownloadEntry entry;
  const std::wstring path =
      ansiToWide(record.relativePath.data(), record.relativePath.size());
  // The name is one piece of the address: its code-page bytes are
  // percent-encoded, so a blank, '#', '?' or '%' in it cannot break the
  // address, and the bytes the server receives stay those of the name.
  const std::string name =
      percentEncoded(platform::wideToAnsi(fileNamePart(path)));
  entry.url = record.address + name;
  for (const std::string& mirror : record.mirrorAddresses)
    entry.mirrorUrls.push_back(mirror + name);
  entry.relativePath = record.relativePath;
  entry.size = record.size;
  entry.md5 = record.md5;
  entry.sha256 = record.sha256;
  return entry;
}

DownloadSettings readDownloadSettings(const std::string& body) {
  DownloadSettings settings;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) ||
      !root.isObject()) {
    return settings;
  }
  const Json::Value& threads = root[kSettingsThreadCountKey.str()];
  if (threads.isInt())
    settings.maxThreads = threads.asInt() == 0 ? 1 : threads.asInt();
  const Json::Value& chunked = root[kSettingsChunkedKey.str()];
  if (chunked.isBool())
    settings.chunked = chunked.asBool();
  else if (chunked.isIntegral() &&
           (chunked.asLargestInt() == 0 || chunked.asLargestInt() == 1))
    settings.chunked = chunked.asLargestInt() == 1;
  return settings;
}

}  // namespace korvel
