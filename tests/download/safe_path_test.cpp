#include "download/safe_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(SafePath, SplitsPathsThatStayBelowTheirFolder) {
  const struct {
    const wchar_t* path;
    std::vector<std::wstring> parts;
  } cases[] = {
      {L"bin\\plugins\\a.dll", {L"bin", L"plugins", L"a.dll"}},
      {L"bin/a.dll", {L"bin", L"a.dll"}},
      {L"./bin//a.dll", {L"bin", L"a.dll"}},
      {L"bin\\", {L"bin"}},
      {L"a..b\\.hidden\\x.", {L"a..b", L".hidden", L"x."}},
      {L"\u79d1\u5c14\\\u6570\u636e.bin",
       {L"\u79d1\u5c14", L"\u6570\u636e.bin"}},
      {L"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> parts;
    EXPECT_TRUE(splitRelativePath(c.path, &parts)) << c.path;
    EXPECT_EQ(c.parts, parts) << c.path;
  }
}

TEST(SafePath, RefusesPathsThatCouldLeaveTheirFolder) {
  for (const wchar_t* path :
       {L"..", L"..\\x", L"a/../../x", L"a/..", L"\\x", L"/etc/passwd",
        L"\\\\server\\share\\x", L"C:\\x", L"C:x", L"x:stream", L"...",
        L".. \\x", L"a/ ./b"}) {
    std::vector<std::wstring> parts;
    EXPECT_FALSE(splitRelativePath(path, &parts)) << path;
  }
}

TEST(SafePath, NameAndFolderParts) {
  EXPECT_EQ(L"a.dll", fileNamePart(L"bin\\sub/a.dll"));
  EXPECT_EQ(L"bin\\sub", folderPart(L"bin\\sub/a.dll"));
  EXPECT_EQ(L"a.dll", fileNamePart(L"a.dll"));
  EXPECT_EQ(L"", folderPart(L"a.dll"));
  EXPECT_EQ(L"a\\b", joinPath({L"a", L"b"}, L'\\'));
}

}  // namespace
}  // namespace korvel
