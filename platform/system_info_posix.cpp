#include "platform/system_info.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

namespace {

constexpr uint32_t kResourceVersion = 16;  // RT_VERSION
constexpr uint32_t kVersionInfoId = 1;     // VS_VERSION_INFO
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr unsigned kMaxSections = 96;
constexpr unsigned kMaxDirectoryEntries = 4096;

// Bounded little-endian reads from an open file.
class PeFile {
 public:
  explicit PeFile(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

  bool ok() const { return fd_.isOpen(); }

  bool read(uint64_t offset, void* buffer, size_t size) const {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      ssize_t n = pread(fd_.get(), out, size, static_cast<off_t>(offset));
      if (n <= 0)
        return false;
      out += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  bool u16(uint64_t offset, uint32_t* v) const { return le(offset, 2, v); }
  bool u32(uint64_t offset, uint32_t* v) const { return le(offset, 4, v); }

 private:
  bool le(uint64_t offset, int bytes, uint32_t* v) const {
    unsigned char b[4];
    if (!read(offset, b, static_cast<size_t>(bytes)))
      return false;
    uint32_t r = 0;
    for (int i = 0; i < bytes; ++i)
      r |= static_cast<uint32_t>(b[i]) << (8 * i);
    *v = r;
    return true;
  }

  posix::ScopedFd fd_;
};

struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

bool rvaToOffset(const Section* sections,
                 unsigned count,
                 uint32_t rva,
                 uint64_t* offset) {
  for (unsigned i = 0; i < count; ++i) {
    const Section& s = sections[i];
    const uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
      const uint32_t delta = rva - s.virtualAddress;
      if (delta >= s.rawSize)
        return false;  // not backed by the file
      *offset = static_cast<uint64_t>(s.rawOffset) + delta;
      return true;
    }
  }
  return false;
}

// Finds, in the resource directory at `dir` (relative to the resource
// base), the entry with integer id `id` (any entry when `id` is 0) and
// returns its offset field.
bool findEntry(const PeFile& file,
               uint64_t base,
               uint32_t dir,
               uint32_t id,
               uint32_t* target) {
  uint32_t named = 0, ids = 0;
  if (!file.u16(base + dir + 12, &named) || !file.u16(base + dir + 14, &ids) ||
      named + ids > kMaxDirectoryEntries) {
    return false;
  }
  for (uint32_t i = 0; i < named + ids; ++i) {
    const uint64_t entry = base + dir + 16 + 8ull * i;
    uint32_t name = 0, offset = 0;
    if (!file.u32(entry, &name) || !file.u32(entry + 4, &offset))
      return false;
    const bool isId = (name & kSubdirectoryBit) == 0;
    if (id == 0 || (isId && name == id)) {
      *target = offset;
      return true;
    }
  }
  return false;
}

bool readFileVersion(const std::string& path, FileVersion* version) {
  PeFile file(path);
  if (!file.ok())
    return false;
  unsigned char mz[2];
  uint32_t peOffset = 0;
  if (!file.read(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z' ||
      !file.u32(0x3C, &peOffset)) {
    return false;
  }
  unsigned char signature[4];
  if (!file.read(peOffset, signature, 4) ||
      std::memcmp(signature, "PE\0\0", 4) != 0) {
    return false;
  }
  const uint64_t coff = peOffset + 4ull;
  uint32_t sectionCount = 0, optionalSize = 0, magic = 0;
  if (!file.u16(coff + 2, &sectionCount) ||
      !file.u16(coff + 16, &optionalSize) || sectionCount == 0 ||
      sectionCount > kMaxSections) {
    return false;
  }
  const uint64_t optional = coff + 20;
  if (!file.u16(optional, &magic))
    return false;
  uint32_t countField = 0, directories = 0;
  if (magic == 0x10B) {
    countField = 92;
    directories = 96;
  } else if (magic == 0x20B) {
    countField = 108;
    directories = 112;
  } else {
    return false;
  }
  uint32_t directoryCount = 0, resourceRva = 0, resourceSize = 0;
  if (optionalSize < directories + 3 * 8 ||
      !file.u32(optional + countField, &directoryCount) || directoryCount < 3 ||
      !file.u32(optional + directories + 16, &resourceRva) ||
      !file.u32(optional + directories + 20, &resourceSize) ||
      resourceRva == 0 || resourceSize == 0) {
    return false;
  }
  Section sections[kMaxSections];
  const uint64_t table = optional + optionalSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint64_t s = table + 40ull * i;
    if (!file.u32(s + 8, &sections[i].virtualSize) ||
        !file.u32(s + 12, &sections[i].virtualAddress) ||
        !file.u32(s + 16, &sections[i].rawSize) ||
        !file.u32(s + 20, &sections[i].rawOffset)) {
      return false;
    }
  }
  uint64_t base = 0;
  if (!rvaToOffset(sections, sectionCount, resourceRva, &base))
    return false;

  // Type RT_VERSION, name VS_VERSION_INFO, then the first language.
  uint32_t level = 0;
  if (!findEntry(file, base, 0, kResourceVersion, &level) ||
      !(level & kSubdirectoryBit) ||
      !findEntry(file, base, level & ~kSubdirectoryBit, kVersionInfoId,
                 &level) ||
      !(level & kSubdirectoryBit) ||
      !findEntry(file, base, level & ~kSubdirectoryBit, 0, &level) ||
      (level & kSubdirectoryBit)) {
    return false;
  }
  uint32_t dataRva = 0, dataSize = 0;
  uint64_t data = 0;
  if (!file.u32(base + level, &dataRva) ||
      !file.u32(base + level + 4, &dataSize) ||
      !rvaToOffset(sections, sectionCount, dataRva, &data)) {
    return false;
  }
  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO",
  // padding to 32 bits, then VS_FIXEDFILEINFO at offset 40.
  constexpr uint32_t kFixedOffset = 40;
  constexpr uint32_t kFixedSize = 52;
  uint32_t valueLength = 0;
  if (dataSize < kFixedOffset + kFixedSize ||
      !file.u16(data + 2, &valueLength) || valueLength < kFixedSize) {
    return false;
  }
  unsigned char key[32];
  static const char kKey[] = "VS_VERSION_INFO";
  if (!file.read(data + 6, key, sizeof(key)))
    return false;
  for (size_t i = 0; i < 16; ++i) {
    if (key[2 * i] != static_cast<unsigned char>(kKey[i]) ||
        key[2 * i + 1] != 0)
      return false;
  }
  uint32_t fixedSignature = 0;
  if (!file.u32(data + kFixedOffset, &fixedSignature) ||
      fixedSignature != kFixedInfoSignature ||
      !file.u32(data + kFixedOffset + 8, &version->mostSignificant) ||
      !file.u32(data + kFixedOffset + 12, &version->leastSignificant)) {
    return false;
  }
  return true;
}

}  // namespace

bool osVersion(OsVersion* version) {
  struct utsname name;
  if (uname(&name) != 0)
    return false;
  // "6.1.0-18-amd64": up to three leading numbers.
  uint32_t parts[3] = {0, 0, 0};
  const char* p = name.release;
  for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
    char* end = nullptr;
    parts[i] = static_cast<uint32_t>(std::strtoul(p, &end, 10));
    p = end;
    if (*p != '.')
      break;
    ++p;
  }
  version->major = parts[0];
  version->minor = parts[1];
  version->build = parts[2];
  return true;
}

bool fileVersion(const std::string& path, FileVersion* version) {
  FileVersion found;
  if (!readFileVersion(posix::systemText(path), &found))
    return false;
  *version = found;
  return true;
}

}  // namespace platform
}  // namespace korvel
