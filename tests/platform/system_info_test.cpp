#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

// Builds a small but complete 32-bit PE DLL whose only section, .rsrc,
// holds the resource tree type -> name -> language -> data, and in it a
// VS_VERSIONINFO with the given file version. The layout follows the PE
// format closely enough for the system's loader to map it as a data file.
struct PeOptions {
  uint32_t resourceType = 16;  // RT_VERSION
  uint32_t resourceName = 1;   // VS_VERSION_INFO
  bool withFixedInfo = true;
  uint32_t versionMs = 0;
  uint32_t versionLs = 0;
};

void put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string makePe(const PeOptions& o) {
  constexpr uint32_t kFileAlign = 0x200, kSectionAlign = 0x1000;
  constexpr uint32_t kRsrcRva = 0x1000, kRsrcOffset = 0x200;
  std::string file(0x400, '\0');
  // DOS header.
  file[0] = 'M';
  file[1] = 'Z';
  put32(file, 0x3C, 0x40);
  // PE signature and COFF header.
  file.replace(0x40, 4, std::string("PE\0\0", 4));
  const size_t coff = 0x44;
  put16(file, coff + 0, 0x14C);    // i386
  put16(file, coff + 2, 1);        // one section
  put16(file, coff + 16, 0xE0);    // optional header size
  put16(file, coff + 18, 0x2102);  // executable, 32-bit, DLL
  // Optional header (PE32).
  const size_t opt = coff + 20;
  put16(file, opt + 0, 0x10B);
  put32(file, opt + 28, 0x10000000);  // image base
  put32(file, opt + 32, kSectionAlign);
  put32(file, opt + 36, kFileAlign);
  put16(file, opt + 40, 5);       // OS version
  put16(file, opt + 48, 5);       // subsystem version
  put32(file, opt + 56, 0x2000);  // size of image
  put32(file, opt + 60, 0x200);   // size of headers
  put16(file, opt + 68, 2);       // GUI subsystem
  put32(file, opt + 72, 0x100000);
  put32(file, opt + 76, 0x1000);
  put32(file, opt + 80, 0x100000);
  put32(file, opt + 84, 0x1000);
  put32(file, opt + 92, 16);  // data directories
  // Resource data: three directory levels, a data entry, VS_VERSIONINFO.
  std::string rsrc(0x100, '\0');
  put16(rsrc, 0x0E, 1);  // root: one id entry
  put32(rsrc, 0x10, o.resourceType);
  put32(rsrc, 0x14, 0x80000000u | 0x18);
  put16(rsrc, 0x18 + 0x0E, 1);
  put32(rsrc, 0x18 + 0x10, o.resourceName);
  put32(rsrc, 0x18 + 0x14, 0x80000000u | 0x30);
  put16(rsrc, 0x30 + 0x0E, 1);
  put32(rsrc, 0x30 + 0x10, 0x409);
  put32(rsrc, 0x30 + 0x14, 0x48);  // a data entry
  const uint32_t versionAt = 0x58;
  const uint32_t fixedSize = o.withFixedInfo ? 52 : 0;
  const uint32_t versionSize = 40 + fixedSize;
  put32(rsrc, 0x48, kRsrcRva + versionAt);
  put32(rsrc, 0x4C, versionSize);
  put16(rsrc, versionAt + 0, versionSize);
  put16(rsrc, versionAt + 2, fixedSize);
  const char key[] = "VS_VERSION_INFO";
  for (size_t i = 0; i < sizeof(key); ++i)
    put16(rsrc, versionAt + 6 + 2 * i, static_cast<unsigned char>(key[i]));
  if (o.withFixedInfo) {
    const size_t f = versionAt + 40;
    put32(rsrc, f + 0, 0xFEEF04BD);
    put32(rsrc, f + 4, 0x00010000);
    put32(rsrc, f + 8, o.versionMs);
    put32(rsrc, f + 12, o.versionLs);
    put32(rsrc, f + 16, o.versionMs);
    put32(rsrc, f + 20, o.versionLs);
    put32(rsrc, f + 24, 0x3F);
    put32(rsrc, f + 32, 0x40004);  // VOS_NT_WINDOWS32
    put32(rsrc, f + 36, 2);        // VFT_DLL
  }
  const uint32_t rsrcSize = versionAt + versionSize;
  put32(file, opt + 96 + 2 * 8, kRsrcRva);
  put32(file, opt + 96 + 2 * 8 + 4, rsrcSize);
  // Section table.
  const size_t section = opt + 0xE0;
  file.replace(section, 5, ".rsrc");
  put32(file, section + 8, rsrcSize);
  put32(file, section + 12, kRsrcRva);
  put32(file, section + 16, kFileAlign);
  put32(file, section + 20, kRsrcOffset);
  put32(file, section + 36, 0x40000040);  // initialised data, readable
  file.replace(kRsrcOffset, rsrc.size(), rsrc);
  return file;
}

TEST(SystemInfoTest, TheSystemVersionIsKnown) {
  OsVersion version;
  ASSERT_TRUE(osVersion(&version));
  EXPECT_GT(version.major, 0u);
}

struct VersionCase {
  const char* what;
  PeOptions pe;
  bool found;
};

TEST(SystemInfoTest, TheFileVersionComesFromTheVersionResource) {
  test::TempDir dir("korvel-version");
  const std::vector<VersionCase> cases = {
      {"version 3.1.4159.26", {16, 1, true, 0x00030001, 0x103F001A}, true},
      {"no fixed information", {16, 1, false, 0, 0}, false},
      {"no version resource", {3, 1, true, 0x00010002, 0x00030004}, false},
  };
  for (const VersionCase& c : cases) {
    const std::string path = dir.file(std::string("probe ") + c.what + ".dll");
    ASSERT_TRUE(test::writeFileBytes(path, makePe(c.pe)));
    FileVersion version;
    version.mostSignificant = version.leastSignificant = 0xDEAD;
    EXPECT_EQ(fileVersion(path, &version), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(version.mostSignificant, c.pe.versionMs);
      EXPECT_EQ(version.leastSignificant, c.pe.versionLs);
    }
  }
  const std::string text = dir.file("not a program.txt");
  ASSERT_TRUE(test::writeFileBytes(text, "MZ but nothing else"));
  FileVersion version;
  EXPECT_FALSE(fileVersion(text, &version));
  EXPECT_FALSE(fileVersion(dir.file("missing.exe"), &version));
}

}  // namespace
}  // namespace platform
}  // namespace korvel
