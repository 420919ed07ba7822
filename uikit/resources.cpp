#include "uikit/resources.h"

#include <archive.h>
#include <archive_entry.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "common/ui_language.h"
#include "platform/file_system.h"
#include "uikit/skin_window.h"

namespace korvel {
namespace uikit {

namespace {

constexpr auto kEntryTooLargeLog = KORVEL_SCRAMBLE_FORMAT(
    "#### skin entry %s unpacks to more than %lld bytes\n");
constexpr auto kTextTableLog = KORVEL_SCRAMBLE_FORMAT(
    "#### skin text table %s of language %s can't be read: its texts are "
    "missing\n");

// A text table of the skin: <Texts> holding <Text id="..." text="..."/>,
// the texts in UTF-8. False when it is not well-formed, its root is not
// <Texts> or an entry lacks its id or text.
bool parseTextTable(const std::vector<uint8_t>& bytes,
                    std::map<std::string, std::string>* texts) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
      tinyxml2::XML_SUCCESS) {
    return false;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (root == nullptr || std::string(root->Name()) != "Texts")
    return false;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("Text"); e;
       e = e->NextSiblingElement("Text")) {
    const char* id = e->Attribute("id");
    const char* text = e->Attribute("text");
    if (id == nullptr || *id == '\0' || text == nullptr)
      return false;
    (*texts)[id] = utf8ToAnsi(text);
  }
  return true;
}

// Gives open() and read() the same key for one entry: "\Images\Close.PNG" becomes
// "images/close.png". Backslashes are turned first, so that a leading one is stripped as well.
std::string normalisedName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  while (!name.empty() && name.front() == '/')
    name.erase(0, 1);
  return asciiLower(std::move(name));
}

// Accepts decimal numbers from 1 to 400; "0", "401" and "12px" fail and leave *out as it was. The
// test of *end is what refuses trailing text.
bool parsePositive(const char* text, int* out) {
  if (text == nullptr || *text == '\0')
    return false;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v <= 0 || v > 400)
    return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

namespace {

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

// A reader of the ZIP held in `zip`; null when it is not one.
Reader zipReader(const std::vector<uint8_t>& zip) {
  // libarchive reads from the caller's memory without copying it, so zip must stay alive and
  // unchanged as long as the reader is used.
  Reader a(archive_read_new());
  if (!a)
    return a;
  archive_read_support_format_zip(a.get());
  archive_read_support_filter_none(a.get());
  if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK)
    a.reset();
  return a;
}

}  // namespace

bool ResourceArchive::open(const std::string& path,
                           const std::string& password) {
  // The old state is dropped before anything can fail, so a failed open() leaves no entries and
  // open_ false. The swap with an empty vector frees the bytes, which clear() need not do.
  open_ = false;
  entries_.clear();
  std::vector<uint8_t>().swap(zip_);
  if (!password.empty())
    return false;
  std::string bytes;
  if (!platform::readFile(path, &bytes))
    return false;
  zip_.assign(bytes.begin(), bytes.end());
  Reader a = zipReader(zip_);
  if (!a)
    return false;
  // Only the headers: every entry's data is skipped, not unpacked.
  struct archive_entry* entry = nullptr;
  // ordinal counts all headers, directories too, because read() finds its entry by counting the
  // same way. With the directory img/ at 0 and img/a.png at 1, only the file is listed, with
  // ordinal 1.
  for (size_t ordinal = 0;; ++ordinal) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF)
      break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      // One unreadable header fails the whole archive rather than leaving a partial list.
      entries_.clear();
      std::vector<uint8_t>().swap(zip_);
      return false;
    }
    const char* name = archive_entry_pathname(entry);
    if (archive_entry_filetype(entry) == AE_IFREG && name != nullptr) {
      // Names that normalise alike share one slot, and the later entry wins.
      Entry& listed = entries_[normalisedName(name)];
      listed.ordinal = ordinal;
      listed.declared =
          archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    }
    archive_read_data_skip(a.get());
  }
  open_ = true;
  return true;
}

bool ResourceArchive::contains(const std::string& name) const {
  return entries_.count(normalisedName(name)) > 0;
}

ResourceArchive::ReadResult ResourceArchive::read(const std::string& name,
                                                  std::vector<uint8_t>* bytes,
                                                  int64_t limit) const {
  bytes->clear();
  auto it = entries_.find(normalisedName(name));
  if (it == entries_.end())
    return ReadResult::kMissing;
  // Refuses by the header's size before any unpacking. An entry without one has -1, passes here
  // and is held to the limit in the loop below.
  if (it->second.declared > limit)
    return ReadResult::kTooLarge;
  Reader a = zipReader(zip_);
  if (!a)
    return ReadResult::kBroken;
  struct archive_entry* entry = nullptr;
  // The reader only goes forward, so each call starts anew and steps over the entries before its
  // own: ordinal 1 takes two header reads.
  for (size_t ordinal = 0; ordinal <= it->second.ordinal; ++ordinal) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return ReadResult::kBroken;
  }
  // A header may understate its entry: the data is cut at the limit.
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int rc = archive_read_data_block(a.get(), &block, &size, &offset);
    if (rc == ARCHIVE_EOF)
      return ReadResult::kOk;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      std::vector<uint8_t>().swap(*bytes);
      return ReadResult::kBroken;
    }
    // Comparing with limit - offset avoids the overflow that offset + size could have. With a
    // limit of 100, a block at offset 90 may hold 10 bytes; 20 would be too large.
    if (offset < 0 || offset > limit ||
        static_cast<int64_t>(size) > limit - offset) {
      std::vector<uint8_t>().swap(*bytes);
      return ReadResult::kTooLarge;
    }
    // Sparse blocks leave holes that read as zero bytes.
    const size_t end = static_cast<size_t>(offset) + size;
    // Blocks of 4 bytes at offsets 0 and 8 give 12 bytes in all, with bytes 4 to 7 zero from the
    // resize.
    if (bytes->size() < end)
      bytes->resize(end);
    std::copy_n(static_cast<const uint8_t*>(block), size,
                bytes->begin() + static_cast<std::ptrdiff_t>(offset));
  }
}

ResourceManager& ResourceManager::instance() {
  static ResourceManager manager;
  return manager;
}

ResourceManager::ResourceManager() {
  defaultFont_.face = "Microsoft YaHei";
  defaultFont_.size = 14;
}

void ResourceManager::reset() {
  std::lock_guard<std::mutex> lock(lock_);
  type_ = ResourceType::kFile;
  folder_.clear();
  zipPath_.clear();
  password_.clear();
  archive_.reset();
  fonts_.clear();
  defaults_.clear();
  texts_.clear();
  defaultLanguage_.clear();
  hasTexts_ = false;
  defaultFont_ = FontInfo();
  defaultFont_.face = "Microsoft YaHei";
}

// Any earlier archive is dropped first. Without cached the file is not touched, so a wrong path
// shows up only in getFile().
bool ResourceManager::setResourceZip(const std::string& path,
                                     bool cached,
                                     const std::string& password) {
  std::lock_guard<std::mutex> lock(lock_);
  zipPath_ = path;
  password_ = password;
  archive_.reset();
  if (!cached)
    return true;
  auto archive = std::make_unique<ResourceArchive>();
  if (!archive->open(path, password))
    return false;
  archive_ = std::move(archive);
  return true;
}

bool ResourceManager::getFile(const std::string& name,
                              std::vector<uint8_t>* bytes) {
  // A unique_lock, since the too-large branch has to let go of it before failLayout(): the mutex
  // is not recursive, and a message box could lead back into the manager.
  std::unique_lock<std::mutex> lock(lock_);
  if (type_ == ResourceType::kZip) {
    // A failed open is not remembered, so each later call tries the file again.
    if (!archive_) {
      auto archive = std::make_unique<ResourceArchive>();
      if (!archive->open(zipPath_, password_))
        return false;
      archive_ = std::move(archive);
    }
    const ResourceArchive::ReadResult result = archive_->read(name, bytes);
    if (result == ResourceArchive::ReadResult::kTooLarge) {
      // A skin whose entry unpacks past the limit is broken like a layout
      // that cannot be built: the run ends with the layout failure.
      lock.unlock();
      logLine(kEntryTooLargeLog, name.c_str(),
              static_cast<long long>(kSkinEntryLimit));
      failLayout(name);
    }
    return result == ResourceArchive::ReadResult::kOk;
  }
  std::string contents;
  if (!platform::readFile(folder_ + name, &contents))
    return false;
  bytes->assign(contents.begin(), contents.end());
  return true;
}

bool ResourceManager::hasFile(const std::string& name) {
  std::lock_guard<std::mutex> lock(lock_);
  if (type_ == ResourceType::kZip) {
    if (!archive_) {
      auto archive = std::make_unique<ResourceArchive>();
      if (!archive->open(zipPath_, password_))
        return false;
      archive_ = std::move(archive);
    }
    return archive_->contains(name);
  }
  return platform::pathExists(folder_ + name);
}

std::string ResourceManager::imageFileForDpi(const std::string& file, int dpi) {
  const std::string file2x = imageFileAt2x(file);
  const bool has2x = hasFile(file2x);
  if (has2x && hasFile(file)) {
    // 2x is the nearer from 144 DPI up, where dpi / 96 - 1 >= 2 - dpi / 96.
    return dpi * 2 >= kBaseDpi * 3 ? file2x : file;
  }
  return has2x ? file2x : file;
}

std::string imageFileAt2x(const std::string& file) {
  const size_t slash = file.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = file.rfind('.');
  const size_t at =
      dot == std::string::npos || dot <= nameStart ? file.size() : dot;
  return file.substr(0, at) + "@2x" + file.substr(at);
}

bool ResourceManager::loadResource(const std::string& name, const char*) {
  std::vector<uint8_t> bytes;
  if (!getFile(name, &bytes))
    return false;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
      tinyxml2::XML_SUCCESS) {
    return false;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (root == nullptr || std::string(root->Name()) != "Resources")
    return false;

  std::map<int, FontInfo> fonts;
  std::map<std::string, std::string> defaults;
  std::map<std::string, std::map<std::string, std::string>> texts;
  std::string defaultLanguage;
  FontInfo defaultFont = defaultFont_;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e;
       e = e->NextSiblingElement()) {
    const std::string element = e->Name();
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a;
         a = a->Next()) {
      attributes.emplace_back(a->Name(), utf8ToAnsi(a->Value()));
    }
    if (element == "Font") {
      int id = -1;
      FontInfo font;
      if (!parseFontAttributes(attributes, &id, &font))
        return false;
      fonts[id] = font;
      if (e->BoolAttribute("default", false))
        defaultFont = font;
    } else if (element == "Default") {
      const char* cls = e->Attribute("name");
      const char* value = e->Attribute("value");
      if (cls == nullptr || value == nullptr)
        return false;
      defaults[cls] = utf8ToAnsi(value);
    } else if (element == "Texts") {
      const char* language = e->Attribute("lang");
      const char* file = e->Attribute("file");
      if (language == nullptr || *language == '\0' || file == nullptr)
        return false;
      const std::string code = asciiLower(language);
      if (defaultLanguage.empty() || e->BoolAttribute("default", false))
        defaultLanguage = code;
      // A table that cannot be read leaves its language without texts, so
      // a layout that refers to one of them fails as a broken layout
      // would, rather than showing the reference.
      std::map<std::string, std::string>& table = texts[code];
      std::vector<uint8_t> tableBytes;
      if (!getFile(file, &tableBytes) || !parseTextTable(tableBytes, &table)) {
        table.clear();
        logLine(kTextTableLog, printableText(file).c_str(),
                printableText(code).c_str());
      }
    }
  }
  std::lock_guard<std::mutex> lock(lock_);
  fonts_ = std::move(fonts);
  defaults_ = std::move(defaults);
  defaultFont_ = defaultFont;
  hasTexts_ = !texts.empty();
  texts_ = std::move(texts);
  defaultLanguage_ = std::move(defaultLanguage);
  return true;
}

// Null for an id the list lacks, which PaintManager::getFont() answers with the default font.
const FontInfo* ResourceManager::getFont(int id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = fonts_.find(id);
  return it == fonts_.end() ? nullptr : &it->second;
}

std::string ResourceManager::getDefaultAttributes(
    const std::string& controlClass) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = defaults_.find(controlClass);
  return it == defaults_.end() ? std::string() : it->second;
}

bool ResourceManager::resolveText(const std::string& value,
                                  std::string* text) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!hasTexts_ || value.empty() || value[0] != '@') {
    *text = value;
    return true;
  }
  if (value.size() > 1 && value[1] == '@') {
    *text = value.substr(1);
    return true;
  }
  const std::string id = value.substr(1);
  for (const std::string& language :
       {std::string(uiLanguageCode(uiLanguage())), defaultLanguage_}) {
    auto table = texts_.find(language);
    if (table == texts_.end())
      continue;
    auto found = table->second.find(id);
    if (found != table->second.end()) {
      *text = found->second;
      return true;
    }
  }
  return false;
}

// Wrapping the list in an element lets width="20" text='ok' come out as two pairs; an empty list
// parses too and gives none. out is cleared only after a good parse, so a failure leaves it
// unchanged.
bool parseAttributeList(const std::string& list,
                        std::vector<std::pair<std::string, std::string>>* out) {
  // The list has the form of an element's attributes, so the XML parser
  // reads it, quoting and entities included.
  tinyxml2::XMLDocument doc;
  std::string xml = "<a " + list + "/>";
  if (doc.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS)
    return false;
  out->clear();
  for (const tinyxml2::XMLAttribute* a = doc.RootElement()->FirstAttribute(); a;
       a = a->Next()) {
    out->emplace_back(a->Name(), a->Value());
  }
  return true;
}

// The id and the face are required; the other attributes keep what font already holds, and unknown
// names are ignored. On false, id and font may be partly filled, so the caller has to discard
// them.
bool parseFontAttributes(
    const std::vector<std::pair<std::string, std::string>>& attributes,
    int* id,
    FontInfo* font) {
  bool haveId = false;
  for (const auto& [name, value] : attributes) {
    if (name == "id") {
      char* end = nullptr;
      long v = std::strtol(value.c_str(), &end, 10);
      // strtol() reads an empty value as 0 with nothing left over, so emptiness needs its own
      // test.
      if (value.empty() || *end != '\0' || v < 0)
        return false;
      *id = static_cast<int>(v);
      haveId = true;
    } else if (name == "name") {
      font->face = value;
    } else if (name == "size") {
      if (!parsePositive(value.c_str(), &font->size))
        return false;
    } else if (name == "bold") {
      // Only the exact text "true" counts, so "True" and "1" leave the font not bold.
      font->bold = (value == "true");
    } else if (name == "underline") {
      font->underline = (value == "true");
    }
  }
  return haveId && !font->face.empty();
}

}  // namespace uikit
}  // namespace korvel
