// Where the kit finds its skin: a ZIP archive on disk, opened once and kept
// in memory for the rest of the run, and the resource list inside it (shared
// fonts and default attributes per control class). Layouts and images are
// looked up by their name inside the archive.
//
// The archive is set up once on the UI thread before any window exists and
// only read afterwards; reads are safe from any thread.

#ifndef UIKIT_RESOURCES_H_
#define UIKIT_RESOURCES_H_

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

// The skin archive: every entry of a ZIP file, read once.
class ResourceArchive {
 public:
  // Reads every entry of the ZIP at `path` (ANSI path). False when the file
  // cannot be opened or is not a readable ZIP; a password is not supported
  // and must be empty.
  [[nodiscard]] bool Open(const std::string& path, const std::string& password);
  bool IsOpen() const { return m_open; }
  // The bytes of the entry `name` ('/' or '\\' separators, no leading
  // separator, case-insensitive). False when there is no such entry.
  bool Read(const std::string& name, std::vector<uint8_t>* bytes) const;

 private:
  bool m_open = false;
  std::map<std::string, std::vector<uint8_t>> m_entries;  // lower-case names
};

// The process-wide resources: the module instance, the resource mode, the
// archive and the resource list.
class ResourceManager {
 public:
  static ResourceManager& Instance();

  void SetResourceType(ResourceType type) { m_type = type; }
  ResourceType GetResourceType() const { return m_type; }
  // The folder of loose resource files (ResourceType::kFile), ending with a
  // separator.
  void SetResourcePath(const std::string& folder) { m_folder = folder; }

  // Sets the archive. With `cached` the archive is read now and kept; the
  // kit always keeps it, so `cached` only decides when the file is read
  // (now, or at the first lookup). False when a cached archive cannot be
  // read.
  bool SetResourceZip(const std::string& path,
                      bool cached,
                      const std::string& password);

  // Loads the resource list `name` (fonts and default attributes) from the
  // archive or folder. False when it is missing or not well-formed; the kit
  // then uses its built-in defaults.
  bool LoadResource(const std::string& name, const char* type);

  // The bytes of a resource file by name, from the archive or the folder.
  bool GetFile(const std::string& name, std::vector<uint8_t>* bytes);

  // Fonts and default attributes of the resource list.
  const FontInfo* GetFont(int id) const;
  const FontInfo& GetDefaultFont() const { return m_defaultFont; }
  // The default attribute list of a control class ("Button"), or empty.
  std::string GetDefaultAttributes(const std::string& controlClass) const;

  // Forgets the archive, the resource list and the mode (tests).
  void Reset();

 private:
  ResourceManager();

  mutable std::mutex m_lock;
  ResourceType m_type = ResourceType::kFile;
  std::string m_folder;
  std::string m_zipPath;
  std::string m_password;
  std::unique_ptr<ResourceArchive> m_archive;
  std::map<int, FontInfo> m_fonts;
  FontInfo m_defaultFont;
  std::map<std::string, std::string> m_defaults;
};

// Reads an attribute list such as `width="20" text='ok'` into name/value
// pairs, in order. False when it is malformed.
bool ParseAttributeList(const std::string& list,
                        std::vector<std::pair<std::string, std::string>>* out);

// Parses a <Font> element's attributes into `font`; false when malformed.
bool ParseFontAttributes(
    const std::vector<std::pair<std::string, std::string>>& attributes,
    int* id,
    FontInfo* font);

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_RESOURCES_H_
