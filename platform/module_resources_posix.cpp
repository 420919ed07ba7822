/*
 * Serves icon resources from ICO files embedded in the program. On the first lookup resources()
 * turns each icon file into one group entry and one entry per image, and keeps the table for the
 * rest of the process. findModuleResource() then searches it by type and id, but only for the
 * module that holds the embedded files.
 */
#include "platform/module_resources.h"

#include <cstdint>
#include <vector>

#include "platform/embedded_resources.h"

namespace korvel {
namespace platform {

namespace {

constexpr size_t kIconDirSize = 6;
constexpr size_t kIconFileEntrySize = 16;
constexpr size_t kGroupEntrySize = 14;

struct Resource {
  int type;
  int id;
  const unsigned char* data;
  size_t size;
  std::vector<unsigned char> owned;  // synthesised bytes of a group
};

// Reads a little-endian number of at most 4 bytes, whatever the host's byte order: 01 02 gives
// 0x0201, or 513.
uint32_t le(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Adds the icon group and icons of one ICO file, as the resource compiler
// stores them. A damaged file adds nothing.
void addIconFile(const KorvelEmbeddedResource& file,
                 int* nextIconId,
                 std::vector<Resource>* out) {
  const unsigned char* ico = file.data;
  if (ico == nullptr || file.size < kIconDirSize || le(ico, 2) != 0 ||
      le(ico + 2, 2) != 1) {
    return;
  }
  const size_t count = le(ico + 4, 2);
  // The whole directory must be present before any entry is read: two images need 6 + 2 * 16 = 38
  // bytes.
  if (file.size < kIconDirSize + count * kIconFileEntrySize)
    return;
  Resource group{kResourceGroupIcon, file.id, nullptr, 0, {}};
  group.owned.assign(ico, ico + kIconDirSize);
  // Icons wait here until every entry has passed its check, so a bad last entry leaves nothing of
  // the file in the table.
  std::vector<Resource> icons;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* entry = ico + kIconDirSize + i * kIconFileEntrySize;
    const uint32_t bytes = le(entry + 8, 4);
    const uint32_t offset = le(entry + 12, 4);
    // Testing the offset first keeps the subtraction from wrapping below zero.
    if (offset > file.size || bytes > file.size - offset)
      return;
    const int iconId = (*nextIconId)++;
    // The first 12 bytes are the same in both layouts; the 4-byte file offset after them gives way
    // to a 2-byte icon id, which turns 16 bytes into 14.
    group.owned.insert(group.owned.end(), entry, entry + 12);
    group.owned.push_back(static_cast<unsigned char>(iconId & 0xFF));
    group.owned.push_back(static_cast<unsigned char>((iconId >> 8) & 0xFF));
    icons.push_back(Resource{kResourceIcon, iconId, ico + offset, bytes, {}});
  }
  group.data = group.owned.data();
  group.size = group.owned.size();
  out->push_back(std::move(group));
  for (Resource& icon : icons)
    out->push_back(std::move(icon));
}

const std::vector<Resource>& resources() {
  static const std::vector<Resource> table = [] {
    std::vector<Resource> all;
    if (&korvel_embedded_resource_count == nullptr ||
        korvel_embedded_resources == nullptr) {
      return all;
    }
    int nextIconId = 1;
    for (size_t i = 0; i < korvel_embedded_resource_count; ++i) {
      const KorvelEmbeddedResource& file = korvel_embedded_resources[i];
      if (file.kind == kKorvelEmbeddedIconFile)
        addIconFile(file, &nextIconId, &all);
    }
    // The group entries were built in a vector that moved; point again.
    for (Resource& r : all) {
      // Icons own no bytes and point into the embedded file itself, so their pointers stay right
      // when the vector moves them.
      if (!r.owned.empty())
        r.data = r.owned.data();
    }
    return all;
  }();
  return table;
}

}  // namespace

bool findModuleResource(ModuleHandle module,
                        int type,
                        int id,
                        const unsigned char** data,
                        size_t* size) {
  if (module == nullptr || korvel_embedded_resources == nullptr ||
      moduleContaining(korvel_embedded_resources) != module) {
    return false;
  }
  for (const Resource& r : resources()) {
    if (r.type == type && r.id == id) {
      *data = r.data;
      *size = r.size;
      return true;
    }
  }
  return false;
}

}  // namespace platform
}  // namespace korvel
