#include "platform/module_resources.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvel {
namespace platform {
namespace {

uint32_t le(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

ModuleHandle thisModule() {
  return moduleContaining(reinterpret_cast<const void*>(&thisModule));
}

// This test program is linked with the product icon (group 129).
TEST(ModuleResourcesTest, TheIconGroupNamesOneImageOf16936Bytes) {
  const unsigned char* group = nullptr;
  size_t groupSize = 0;
  ASSERT_TRUE(findModuleResource(thisModule(), kResourceGroupIcon, 129, &group,
                                 &groupSize));
  ASSERT_EQ(groupSize, 6u + 14u);
  EXPECT_EQ(le(group, 2), 0u);      // reserved
  EXPECT_EQ(le(group + 2, 2), 1u);  // icon
  EXPECT_EQ(le(group + 4, 2), 1u);  // one image
  const unsigned char* entry = group + 6;
  EXPECT_EQ(entry[0], 64);
  EXPECT_EQ(entry[1], 64);
  EXPECT_EQ(le(entry + 4, 2), 1u);      // planes
  EXPECT_EQ(le(entry + 6, 2), 32u);     // bits per pixel
  EXPECT_EQ(le(entry + 8, 4), 16936u);  // bytes in the image
  const int iconId = static_cast<int>(le(entry + 12, 2));
  EXPECT_EQ(iconId, 1);

  const unsigned char* image = nullptr;
  size_t imageSize = 0;
  ASSERT_TRUE(findModuleResource(thisModule(), kResourceIcon, iconId, &image,
                                 &imageSize));
  ASSERT_EQ(imageSize, 16936u);
  // A BITMAPINFOHEADER of a 64x64 image (height doubled for the mask).
  EXPECT_EQ(le(image, 4), 40u);
  EXPECT_EQ(le(image + 4, 4), 64u);
  EXPECT_EQ(le(image + 8, 4), 128u);
  EXPECT_EQ(le(image + 14, 2), 32u);
}

TEST(ModuleResourcesTest, MissingResourcesAreNotFound) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  EXPECT_FALSE(
      findModuleResource(thisModule(), kResourceGroupIcon, 130, &data, &size));
  EXPECT_FALSE(
      findModuleResource(thisModule(), kResourceIcon, 2, &data, &size));
  EXPECT_FALSE(
      findModuleResource(nullptr, kResourceGroupIcon, 129, &data, &size));
}

}  // namespace
}  // namespace platform
}  // namespace korvel
