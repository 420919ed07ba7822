#include "download/safe_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(SafePath, SplitsPathsThatStayBelowTheirFolder) {
  const struct {
    std::wstring path;
    std::vector<std::wstring> parts;
  } cases[] = {
      {L"bin\\plugins\\a.dll", {L"bin", L"plugins", L"a.dll"}},
      {L"bin/a.dll", {L"bin", L"a.dll"}},
      {L"./bin//a.dll", {L"bin", L"a.dll"}},
      {L"bin\\", {L"bin"}},
      {L"a..b\\.hidden\\x.y", {L"a..b", L".hidden", L"x.y"}},
      {L"\u79d1\u5c14\\\u6570\u636e.bin",
       {L"\u79d1\u5c14", L"\u6570\u636e.bin"}},
      // Names that only look like devices, and blanks that Windows keeps.
      {L"CONSOLE\\COM10\\LPT.txt", {L"CONSOLE", L"COM10", L"LPT.txt"}},
      {L"nul_/con-x.dll/xCOM1", {L"nul_", L"con-x.dll", L"xCOM1"}},
      {L"COM\u00B9x\\LPT\u00B4", {L"COM\u00B9x", L"LPT\u00B4"}},
      {L" lead\\x .y\\a#b%c&d+e=f", {L" lead", L"x .y", L"a#b%c&d+e=f"}},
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
    for (PathRule rule : {PathRule::kWindowsNames, PathRule::kStaysBelow}) {
      std::vector<std::wstring> parts;
      EXPECT_FALSE(splitRelativePath(path, &parts, rule)) << path;
    }
  }
}

// A name Windows would take for a device, shorten or refuse is refused
// like a path that climbs out, on every target; where only leaving the
// folder counts, it passes.
TEST(SafePath, RefusesNamesThatWindowsCannotKeep) {
  const std::wstring names[] = {
      // Device names, in any case, with an extension or blanks before it,
      // as any component.
      L"CON", L"con", L"Prn", L"AUX", L"nul", L"bin\\NUL.txt", L"aux.tar.gz",
      L"PRN .txt", L"Com1.dll", L"COM9", L"COM0", L"lpt1", L"LPT9.log",
      L"a/lpt0/b", L"COM\u00B9", L"com\u00B2.x", L"LPT\u00B3",
      // A trailing dot or blank, which Windows drops.
      L"name.", L"name ", L"bin.\\x", L"bin \\x", L"a/b../c",
      // Characters Windows forbids in names.
      L"a<b", L"a>b", L"a\"b", L"a|b", L"a?b", L"bin\\*.dll",
      std::wstring(L"a\x01"
                   L"b"),
      L"a\tb",
      L"a\x1F"
      L"b",
      std::wstring(L"a\0b", 3)};
  for (const std::wstring& path : names) {
    std::vector<std::wstring> parts;
    EXPECT_FALSE(splitRelativePath(path, &parts)) << path;
    EXPECT_TRUE(splitRelativePath(path, &parts, PathRule::kStaysBelow)) << path;
  }
}

TEST(SafePath, NameAndFolderParts) {
  EXPECT_EQ(L"a.dll", fileNamePart(L"bin\\sub/a.dll"));
  EXPECT_EQ(L"bin\\sub", folderPart(L"bin\\sub/a.dll"));
  EXPECT_EQ(L"a.dll", fileNamePart(L"a.dll"));
  EXPECT_EQ(L"", folderPart(L"a.dll"));
  EXPECT_EQ(L"a\\b", joinPath({L"a", L"b"}, L'\\'));
}

// Letters take their upper-case form as Windows compares names; what has
// no case (digits, signs, Chinese) and letters without a simple
// upper-case form stay.
TEST(SafePath, UpperCasesNamesAsWindowsComparesThem) {
  const struct {
    std::wstring text;
    std::wstring upper;
  } cases[] = {
      {L"ReadMe-1.txt", L"README-1.TXT"},
      {L"\u00E9t\u00E9\u00FF\u00F7\u00DF", L"\u00C9T\u00C9\u0178\u00F7\u00DF"},
      // Latin Extended-A: ā ł ž ı (dotless i stays).
      {L"\u0101\u0142\u017E\u0131", L"\u0100\u0141\u017D\u0131"},
      // Greek, with final sigma and accents: α ς ά ώ.
      {L"\u03B1\u03C2\u03AC\u03CE", L"\u0391\u03A3\u0386\u038F"},
      // Cyrillic: д ё ѣ ӂ ӏ.
      {L"\u0434\u0451\u0463\u04C2\u04CF", L"\u0414\u0401\u0462\u04C1\u04C0"},
      // Armenian ա, Latin Extended Additional ạ, fullwidth ａ.
      {L"\u0561\u1EA1\uFF41", L"\u0531\u1EA0\uFF21"},
      // Already upper case, or without case.
      {L"\u0414\u00C9\u79D1\u5C14 +1", L"\u0414\u00C9\u79D1\u5C14 +1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.upper, nameUpperCased(c.text)) << c.text;
  EXPECT_EQ(L"DATA\\\u0414\\README.TXT",
            windowsPathKey({L"Data", L"\u0434", L"ReadMe.txt"}));
}

}  // namespace
}  // namespace korvel
