#include "download/extract_7z.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "deploy_test_util.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Windows takes the folder as wide text, so a name that no ANSI code page
// holds (Korean and an emoji beside Chinese) is kept whole.
TEST(Extract7zWindows, AFolderNameOutsideTheCodePageIsKept) {
  test::TempFolder temp;
  const std::wstring name = L"\u79d1\u5c14 \ud55c\uad6d \U0001F600";
  const fs::path folder = temp.path() / name;
  const std::vector<uint8_t> archive = test::fixtureArchive("lzma2.7z");
  testing::internal::CaptureStdout();
  int result = extract_7z(archive.data(), static_cast<int32_t>(archive.size()),
                          folder.wstring().c_str(), nullptr);
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(0, result);
  EXPECT_EQ(test::fixtureBytes(6000, 1),
            test::readFile(folder / L"app.dll.tmp"));
  EXPECT_EQ(test::fixtureBytes(500, 2),
            test::readFile(folder / L"sub" / L"dir" / L"\u6570\u636e.bin"));
}

}  // namespace
}  // namespace korvel
