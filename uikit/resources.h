// Where the kit finds its skin: a ZIP archive on disk, opened once and kept
// in memory for the rest of the run, and the resource list inside it (shared
// fonts, default attributes per control class, and the skin's text tables,
// one per language). Layouts and images are looked up by their name inside
// the archive. An image may come in two forms, "name.png" drawn for 96 DPI
// and "name@2x.png" for 192 DPI; a window draws the one nearer to its DPI.
//
// The archive is set up once on the UI thread before any window exists and
// only read afterwards; reads are safe from any thread.

#ifndef UIKIT_RESOURCES_H_
#define UIKIT_RESOURCES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uikit/ui_types.h"

namespace korvel {
namespace uikit {

// A font of the resource list or a layout: face name (ANSI), size in
// pixels, weight and underline.
struct FontInfo {
  std::string face;
  int size = 14;
  bool bold = false;
  bool underline = false;
};

// How the kit finds its resources.
enum class ResourceType {
  kFile,  // layouts and images are files in the resource folder
  kZip,   // layouts and images are entries of a ZIP archive on disk
};

// Most bytes one entry of a skin archive may unpack to (build setting
// KORVEL_SKIN_ENTRY_LIMIT; generous for images).
#ifndef KORVEL_SKIN_ENTRY_LIMIT
#define KORVEL_SKIN_ENTRY_LIMIT (64 * 1024 * 1024)
#endif
inline constexpr int64_t kSkinEntryLimit = KORVEL_SKIN_ENTRY_LIMIT;

// The skin archive: the ZIP file's bytes, read once and kept, and the list
// of its entries. An entry is unpacked only when it is asked for, and never
// past the entry limit, so an archive whose entries unpack to far more than
// the archive holds costs no more than what is used.
class ResourceArchive {
 public:
  enum class ReadResult { kOk, kMissing, kTooLarge, kBroken };

  // Reads the ZIP at `path` (ANSI path) and lists its entries. False when
  // the file cannot be read or is not a readable ZIP; a password is not
  // supported and must be empty.
  [[nodiscard]] bool open(const std::string& path, const std::string& password);
  bool isOpen() const { return open_; }
  // True when the archive has an entry `name` (named as for read).
  bool contains(const std::string& name) const;
  // The bytes of the entry `name` ('/' or '\\' separators, no leading
  // separator, case-insensitive): kMissing when there is no such entry,
  // kTooLarge when it declares or unpacks to more than `limit` bytes
  // (nothing of it is kept), kBroken when it cannot be unpacked.
  ReadResult read(const std::string& name,
                  std::vector<uint8_t>* bytes,
                  int64_t limit = kSkinEntryLimit) const;

 private:
  struct Entry {
    size_t ordinal = 0;     // its place among the archive's headers
    int64_t declared = -1;  // the size its header gives (-1: none)
  };
  bool open_ = false;
  std::vector<uint8_t> zip_;
  std::map<std::string, Entry> entries_;  // lower-case names
};

// The process-wide resources: the module instance, the resource mode, the
// archive and the resource list.
class ResourceManager {
 public:
  static ResourceManager& instance();

  void setResourceType(ResourceType type) { type_ = type; }
  // The folder of loose resource files (ResourceType::kFile), ending with a
  // separator.
  void setResourcePath(const std::string& folder) { folder_ = folder; }

  // Sets the archive. With `cached` the archive is read now and kept; the
  // kit always keeps it, so `cached` only decides when the file is read
  // (now, or at the first lookup). False when a cached archive cannot be
  // read.
  bool setResourceZip(const std::string& path,
                      bool cached,
                      const std::string& password);

  // Loads the resource list `name` (fonts and default attributes) from the
  // archive or folder. False when it is missing or not well-formed; the kit
  // then uses its built-in defaults.
  bool loadResource(const std::string& name, const char* type);

  // The bytes of a resource file by name, from the archive or the folder.
  bool getFile(const std::string& name, std::vector<uint8_t>* bytes);
  // True when the archive or folder has the file `name`.
  bool hasFile(const std::string& name);

  // The file to draw the image `file` (a layout's name, the 1x form) from
  // in a window at `dpi`: of its 1x form and its 2x form (imageFileAt2x)
  // those the skin has, the one whose scale is nearer to dpi / 96; at
  // 144 DPI, halfway, the 2x form, since an image scaled down keeps its
  // edges sharper than one scaled up. `file` itself when the skin has
  // neither.
  std::string imageFileForDpi(const std::string& file, int dpi);

  // Fonts and default attributes of the resource list.
  const FontInfo* getFont(int id) const;
  const FontInfo& getDefaultFont() const { return defaultFont_; }
  // The default attribute list of a control class ("Button"), or empty.
  std::string getDefaultAttributes(const std::string& controlClass) const;

  // Resolves an attribute value of a layout against the skin's text
  // tables. A skin without text tables has every value taken as written
  // (a skin made before the tables existed). In a skin with them, "@id"
  // is the text `id` of the table of the run's language
  // (common/ui_language.h), else of the skin's default table; "@@..." is
  // the value "@..."; any other value is taken as written. False when an
  // "@id" is in no table (a fault of the skin).
  bool resolveText(const std::string& value, std::string* text) const;

  // Forgets the archive, the resource list and the mode (tests).
  void reset();

 private:
  ResourceManager();

  mutable std::mutex lock_;
  ResourceType type_ = ResourceType::kFile;
  std::string folder_;
  std::string zipPath_;
  std::string password_;
  std::unique_ptr<ResourceArchive> archive_;
  std::map<int, FontInfo> fonts_;
  FontInfo defaultFont_;
  std::map<std::string, std::string> defaults_;
  // Text tables by language code (lower case), texts by id, ANSI; the code
  // of the default table; whether the resource list declared any.
  std::map<std::string, std::map<std::string, std::string>> texts_;
  std::string defaultLanguage_;
  bool hasTexts_ = false;
};

// The name of the 2x form of an image: "@2x" before the extension of its
// last path component ("images/hero.png" gives "images/hero@2x.png").
std::string imageFileAt2x(const std::string& file);

// Reads an attribute list such as `width="20" text='ok'` into name/value
// pairs, in order. False when it is malformed.
bool parseAttributeList(const std::string& list,
                        std::vector<std::pair<std::string, std::string>>* out);

// Parses a <Font> element's attributes into `font`; false when malformed.
bool parseFontAttributes(
    const std::vector<std::pair<std::string, std::string>>& attributes,
    int* id,
    FontInfo* font);

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_RESOURCES_H_
