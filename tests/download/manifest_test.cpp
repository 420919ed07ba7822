/*
 * Feeds manifest documents and settings bodies, written inline as text, to the download parsers
 * and checks what comes out. Manifest tests mostly assemble a document from item() strings and
 * pass it to read(), which returns the parse result, the filled Manifest and the captured log
 * together. Several then hand a parsed record to makeDownloadEntry() to check the final URLs, so
 * parsing and URL building are tested as one path. Bad input falls into two classes: a document
 * refused as a whole, and a single item left out while the rest still load. The last test covers
 * readDownloadSettings(), which falls back to defaults instead of failing.
 */
#include "download/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/module.h"

namespace korvel {
namespace {

// Parsed paths use the platform's separator whichever one the manifest used, so expected paths are
// built from this and hold on each target.
const std::string kSep(1, platform::kPathSeparator);

// Exactly 64 lower-case hex digits; the malformed digests further down are made by altering this
// one, so its length and case matter.
const std::string kSha256 =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Pastes its arguments into the XML unescaped: a caller must write a&amp;b.dll to get the file
// a&b.dll. The sha256 argument is the whole element, not its text, so passing "" drops the element
// altogether.
std::string item(const std::string& folder,
                 const std::string& file,
                 const std::string& md5,
                 const std::string& url,
                 const std::string& size,
                 const std::string& sha256 = "<sha256>" + kSha256 +
                                             "</sha256>") {
  return "<item><folder>" + folder + "</folder><file>" + file + "</file><md5>" +
         md5 + "</md5>" + sha256 + "<url>" + url + "</url><size>" + size +
         "</size></item>";
}

// What one parse produced. ok starts false and manifest may be partly filled when parsing fails,
// so tests check ok before relying on the records.
struct Read {
  bool ok = false;
  Manifest manifest;
  std::string log;
};

// The parser reports skipped items on standard output, so the call is wrapped in a capture.
// Googletest allows one stdout capture at a time, hence the capture is ended here before returning
// and calls to this cannot be nested in another one.
Read read(const std::string& body) {
  Read r;
  testing::internal::CaptureStdout();
  r.ok = readManifest(body, &r.manifest);
  r.log = testing::internal::GetCapturedStdout();
  return r;
}

TEST(Manifest, ReadsItemsInDocumentOrder) {
  // One document mixes the forms to be accepted: an empty folder, nested folders, an escaped
  // ampersand, blanks around a size, an unknown element between items, and a file element that
  // itself contains a folder.
  Read r = read("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<manifest>\n" +
                item("", "korvel.exe", "0123456789abcdef0123456789abcdef",
                     "http://h/files/", "100") +
                "\n" +
                item("bin\\plugins\\", "a&amp;b.dll",
                     "d41d8cd98f00b204e9800998ecf8427e",
                     "http://h/files/bin/plugins/", " 2147483 ") +
                "<other/>" +
                item("bin\\", "sub\\c.dat", "aa", "http://h/files/bin/", "0") +
                "</manifest>");

  ASSERT_TRUE(r.ok);
  EXPECT_EQ("", r.log);
  // An ASSERT, not an EXPECT, because the lines below index the records and would read past the
  // end if one were missing.
  ASSERT_EQ(3u, r.manifest.records.size());
  const ManifestRecord& first = r.manifest.records[0];
  EXPECT_EQ("korvel.exe", first.relativePath);
  EXPECT_EQ("0123456789abcdef0123456789abcdef", first.md5);
  EXPECT_EQ(kSha256, first.sha256);
  EXPECT_EQ(kSha256, makeDownloadEntry(first).sha256);
  EXPECT_EQ(0, r.manifest.withoutSha256);
  EXPECT_EQ("http://h/files/", first.address);
  EXPECT_EQ(100, first.size);
  EXPECT_EQ("bin" + kSep + "plugins" + kSep + "a&b.dll",
            r.manifest.records[1].relativePath);
  EXPECT_EQ(2147483, r.manifest.records[1].size);
  EXPECT_EQ("bin" + kSep + "sub" + kSep + "c.dat",
            r.manifest.records[2].relativePath);
  // Folders come from the folder elements alone: the empty one adds nothing, and the "sub" inside
  // the third item's file element is part of its path but is not listed here.
  EXPECT_EQ((std::set<std::string>{"bin", "bin" + kSep + "plugins"}),
            r.manifest.folders);
  EXPECT_EQ(100 + 2147483, r.manifest.totalBytes);

  // The url takes the file name part only.
  DownloadEntry entry = makeDownloadEntry(r.manifest.records[2]);
  EXPECT_EQ("http://h/files/bin/c.dat", entry.url);
  EXPECT_EQ(r.manifest.records[2].relativePath, entry.relativePath);
  EXPECT_EQ(0, entry.size);
  EXPECT_EQ("aa", entry.md5);
}

// Each url element of an item is an address of its package, in the order
// they are tried; a manifest of one url per item reads as it always has.
TEST(Manifest, SeveralAddressesOfAPackageKeepTheirOrder) {
  // The sha256 element sits between the url elements on purpose: addresses are collected wherever
  // they stand in the item. The first becomes address, the later ones mirrorAddresses.
  Read r = read(
      "<manifest><item><folder>bin\\</folder><file>core lib.dll</file><md5>aa"
      "</md5><url>http://primary/files/bin/</url><size>7</size><sha256>" +
      kSha256 +
      "</sha256><url>http://mirror-1/k/files/bin/</url>"
      "<url>https://mirror-2/files/bin/</url></item>" +
      item("", "one.dll", "bb", "http://primary/files/", "1") + "</manifest>");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(2u, r.manifest.records.size());
  EXPECT_EQ("http://primary/files/bin/", r.manifest.records[0].address);
  EXPECT_EQ((std::vector<std::string>{"http://mirror-1/k/files/bin/",
                                      "https://mirror-2/files/bin/"}),
            r.manifest.records[0].mirrorAddresses);
  const DownloadEntry entry = makeDownloadEntry(r.manifest.records[0]);
  EXPECT_EQ("http://primary/files/bin/core%20lib.dll", entry.url);
  // Each mirror gets the same encoded file name appended as the primary address, in the same
  // order.
  EXPECT_EQ(
      (std::vector<std::string>{"http://mirror-1/k/files/bin/core%20lib.dll",
                                "https://mirror-2/files/bin/core%20lib.dll"}),
      entry.mirrorUrls);
  EXPECT_TRUE(makeDownloadEntry(r.manifest.records[1]).mirrorUrls.empty());
}

TEST(Manifest, ADoubleByteCharacterEndingInABackslashByteIsNotASeparator) {
  // U+4E57 is 0x81 0x5C in code page 936: its second byte is a backslash.
  const std::string name = "\x81\x5C";
  // The name is used as folder and as file. Splitting byte by byte would cut it after 0x81 in both
  // places; only the single-byte backslash that item() is given after the folder name separates.
  Read r = read("<manifest>" +
                item(name + "\\", name + ".dll", "aa", "http://h/", "1") +
                "</manifest>");
  ASSERT_EQ(1u, r.manifest.records.size());
  EXPECT_EQ(name + kSep + name + ".dll", r.manifest.records[0].relativePath);
  EXPECT_EQ(std::set<std::string>{name}, r.manifest.folders);
  EXPECT_EQ("http://h/%81%5C.dll",
            makeDownloadEntry(r.manifest.records[0]).url);
}

// The file name is percent-encoded into the address byte for byte: nothing
// in it can end the path, start a query or a fragment, or be refused as a
// blank; the code-page bytes of a Chinese name reach the server unchanged.
TEST(Manifest, TheFileNameIsPercentEncodedIntoTheAddress) {
  struct Case {
    std::string file;
    std::string url;
  };
  // Letters, digits and - _ . ~ stay as they are; other bytes become % and two upper-case hex
  // digits. A literal % must become %25, or the server would read "%c" as the start of an escape.
  const Case cases[] = {
      {"core lib.dll", "http://h/files/core%20lib.dll"},
      // "readme 说明.txt" in code page 936
      {"readme \xCB\xB5\xC3\xF7.txt",
       "http://h/files/readme%20%CB%B5%C3%F7.txt"},
      {"a#b%c&d+e=f.dll", "http://h/files/a%23b%25c%26d%2Be%3Df.dll"},
      {"Plain-name_1.2~x", "http://h/files/Plain-name_1.2~x"},
  };
  for (const Case& c : cases) {
    std::string escaped;
    // Only the ampersand needs XML escaping among these names. The parser turns &amp; back into &,
    // which then appears in the URL as %26, not as %26amp%3B.
    for (char ch : c.file)
      escaped += ch == '&' ? std::string("&amp;") : std::string(1, ch);
    Read r =
        read("<manifest>" + item("", escaped, "aa", "http://h/files/", "1") +
             "</manifest>");
    ASSERT_EQ(1u, r.manifest.records.size()) << c.file;
    EXPECT_EQ(c.url, makeDownloadEntry(r.manifest.records[0]).url) << c.file;
  }
}

TEST(Manifest, DocumentsThatAreNoManifestAreRefused) {
  // Covers blank input, unclosed and mismatched tags, and text that is no XML. The HTML page is
  // well formed, so it is its root element that gets it refused.
  for (const char* body :
       {"", "   ", "<manifest>", "not xml at all", "<manifest></other>",
        "<html><body>404 Not Found</body></html>", "<?xml version=\"1.0\"?>"}) {
    EXPECT_FALSE(read(body).ok) << body;
  }
}

TEST(Manifest, AManifestWithoutItemsIsEmpty) {
  // An empty manifest is a success with nothing in it, unlike the empty document above, which
  // fails.
  Read r = read("<manifest/>");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.manifest.records.empty());
  EXPECT_TRUE(r.manifest.folders.empty());
  EXPECT_EQ(0, r.manifest.totalBytes);
}

TEST(Manifest, ItemsThatCannotBeInstalledAreLoggedAndLeftOut) {
  const std::string body =
      "<manifest>"
      "<item><folder/><file>no-digest.dll</file><url>u/</url><size>10</size></"
      "item>"
      "<item><file>no-folder.dll</file><md5>a</md5><url>u/</url><size>20</"
      "size></item>" +
      item("", "letters.dll", "a", "u/", "12a") +
      item("", "negative.dll", "a", "u/", "-5") +
      item("", "huge.dll", "a", "u/", "2147483648") +
      item("", "blank.dll", "a", "u/", "") +
      item("..\\", "climb.dll", "a", "u/", "40") +
      item("bin\\..\\..\\", "climb2.dll", "a", "u/", "50") +
      item("C:\\Windows\\", "drive.dll", "a", "u/", "60") +
      item("", "\\root.dll", "a", "u/", "70") +
      item("", "/etc/passwd", "a", "u/", "80") +
      item("bin\\", "", "a", "u/", "90") +
      item("", "good.dll", "a", "u/", "1") + "</manifest>";
  Read r = read(body);

  ASSERT_TRUE(r.ok);
  ASSERT_EQ(1u, r.manifest.records.size());
  EXPECT_EQ("good.dll", r.manifest.records[0].relativePath);
  // Each is a file that will not be in place.
  EXPECT_EQ(12, r.manifest.itemsLeftOut);
  // Items 8 and 12 name the folder bin, yet it is not listed: an item left out contributes no
  // folder.
  EXPECT_TRUE(r.manifest.folders.empty());
  // Every readable size counts, so the percentage cannot reach 100.
  EXPECT_EQ(10 + 20 + 40 + 50 + 60 + 70 + 80 + 90 + 1, r.manifest.totalBytes);
  // Skipped items are logged by their position counted from 1, refused ones by folder and file as
  // the manifest spells them, backslashes included on each platform. Some entries are only the
  // start of the line, as the search is for a substring.
  for (const char* line :
       {"#### manifest item 1 skipped: no <md5> element\n",
        "#### manifest item 2 skipped: no <folder> element\n",
        "#### manifest item 3 skipped: size \"12a\" is not a byte count\n",
        "#### manifest item 4 skipped: size \"-5\" is not a byte count\n",
        "#### manifest item 5 skipped: size \"2147483648\" is not a byte "
        "count\n",
        "#### manifest item 6 skipped: size \"\" is not a byte count\n",
        "#### file ..\\climb.dll refused: its path leads out of the install "
        "folder\n",
        "#### file bin\\..\\..\\climb2.dll refused",
        "#### file C:\\Windows\\drive.dll refused",
        "#### file \\root.dll refused", "#### file /etc/passwd refused",
        "#### file bin\\ refused"}) {
    EXPECT_NE(std::string::npos, r.log.find(line)) << line << "\n" << r.log;
  }
}

// A name that Windows would take for a device, shorten or refuse is left
// out like a path that climbs out, on every target, and logged as such.
TEST(Manifest, ItemsNamedAsWindowsCannotKeepThemAreLeftOut) {
  // Device names match in any letter case, with an extension, and as a folder too. A trailing dot
  // or blank is refused in either part, which works only because file and folder text is not
  // trimmed as a size is. &lt;, &gt; and &#9; reach the path check as <, > and a tab.
  const struct {
    const char* folder;
    const char* file;
  } cases[] = {
      {"", "CON"},           {"", "nul.txt"},
      {"bin\\", "Com1.dll"}, {"aux\\", "a.dll"},
      {"", "LPT9.log"},      {"", "name."},
      {"", "name "},         {"data.\\", "x"},
      {"data \\", "x"},      {"", "a&lt;b&gt;.dll"},
      {"", "a|b.dll"},       {"", "a?.dll"},
      {"", "*.dll"},         {"", "a\"b.dll"},
      {"", "tab&#9;.dll"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(c.folder) + c.file;
    SCOPED_TRACE(path);
    const Read r = read("<manifest>" + item(c.folder, c.file, "a", "u/", "7") +
                        item("", "good.dll", "a", "u/", "1") + "</manifest>");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(1u, r.manifest.records.size());
    EXPECT_EQ("good.dll", r.manifest.records[0].relativePath);
    EXPECT_EQ(1, r.manifest.itemsLeftOut);
    EXPECT_TRUE(r.manifest.folders.empty());
    // 7 for the item left out plus 1 for good.dll.
    EXPECT_EQ(8, r.manifest.totalBytes);
    EXPECT_NE(std::string::npos,
              r.log.find(" refused: its path holds a name that Windows cannot "
                         "keep\n"))
        << r.log;
  }
}

// Two items with one target, as Windows compares paths (components, either
// separator, letter case), make the manifest malformed; the log names the
// target and both items.
TEST(Manifest, TwoItemsWithOneTargetAreAMalformedManifest) {
  // The pairs differ in letter case, in separator, by a "." component, or in where the path is
  // split between folder and file. The log shows the second item's spelling with the "." removed.
  const struct {
    const char* folder1;
    const char* file1;
    const char* folder2;
    const char* file2;
    const char* logged;  // the second item's target, '\\' for separators
  } cases[] = {
      {"", "readme.txt", "", "readme.txt", "readme.txt"},
      {"data\\", "readme.txt", "DATA/", "README.TXT", "DATA\\README.TXT"},
      {"data\\", "readme.txt", "", "data/./readme.txt", "data\\readme.txt"},
      {"data\\", "sub\\a.dll", "data\\sub\\", "A.dll", "data\\sub\\A.dll"},
      // Greek, Cyrillic and fullwidth letters in code page 936: Σ and σ,
      // Д and д, Ａ and ａ.
      {"", "\xA6\xB2.txt", "", "\xA6\xD2.txt", "\xA6\xD2.txt"},
      {"\xA7\xA5\\", "x", "\xA7\xD5\\", "x", "\xA7\xD5\\x"},
      {"", "\xA3\xC1.dll", "", "\xA3\xE1.dll", "\xA3\xE1.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder2) + c.file2);
    // The fillers put the clashing items at positions 2 and 4, so a check of neighbours alone
    // would miss them and the logged numbers are pinned down.
    const Read r =
        read("<manifest>" + item("", "other.dll", "a", "u/", "1") +
             item(c.folder1, c.file1, "a", "u/", "1") +
             item("", "another.dll", "a", "u/", "1") +
             item(c.folder2, c.file2, "a", "u/", "1") + "</manifest>");
    EXPECT_FALSE(r.ok);
    std::string logged = c.logged;
    // Replacing byte by byte is fine here because none of the double-byte characters in the logged
    // column has a backslash as its second byte.
    for (char& ch : logged) {
      if (ch == '\\')
        ch = platform::kPathSeparator;
    }
    EXPECT_NE(std::string::npos,
              r.log.find("#### manifest items 2 and 4 have one target " +
                         logged + ": the manifest is refused\n"))
        << r.log;
  }
  // Names that differ for Windows too.
  const Read r =
      read("<manifest>" + item("data\\", "a.dll", "a", "u/", "1") +
           item("", "data.dll", "a", "u/", "1") +
           item("", "a.dll.tmp", "a", "u/", "1") +
           item("dat\\", "aa.dll", "a", "u/", "1") +
           item("", "\xA6\xB2\xA6\xD2.txt", "a", "u/", "1") + "</manifest>");
  // data\a.dll and dat\aa.dll give the same text once their separators are dropped, so components
  // must be compared one by one. The last name holds both cases of one letter and clashes with
  // nothing.
  EXPECT_TRUE(r.ok) << r.log;
  EXPECT_EQ(5u, r.manifest.records.size());
}

// Every item must carry the SHA-256 of its package as 64 lower-case hex
// digits; each that does not is counted (the manifest is then refused by
// the download manager) and logged, whatever else it lacks.
TEST(Manifest, ItemsWithoutAWellFormedSha256AreCounted) {
  // Replaces the leading 9 with F, still a hex digit, so that letter case is the only thing wrong.
  std::string upper = kSha256;
  upper[0] = 'F';
  // In order: no element, an empty one, 63 digits, 65 digits, an upper-case digit, a leading
  // blank, and 64 characters ending in a non-hex one. The blank shows that the digest is not
  // trimmed, while a size is.
  const std::string bad[] = {
      "",
      "<sha256></sha256>",
      "<sha256>" + kSha256.substr(1) + "</sha256>",
      "<sha256>" + kSha256 + "0</sha256>",
      "<sha256>" + upper + "</sha256>",
      "<sha256> " + kSha256 + "</sha256>",
      "<sha256>" + kSha256.substr(1) + "g</sha256>",
  };
  for (const std::string& element : bad) {
    SCOPED_TRACE(element);
    // Item 1 is well formed and must not be counted. Item 3 also has an unreadable size, so it is
    // left out, yet its digest still counts: hence 2. The parse itself succeeds; it only reports
    // the number.
    const Read r =
        read("<manifest>" + item("", "a.dll", "aa", "http://h/", "1") +
             item("", "b.dll", "aa", "http://h/", "1", element) +
             item("", "c", "aa", "http://h/", "x", element) + "</manifest>");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(2, r.manifest.withoutSha256);
    EXPECT_NE(std::string::npos,
              r.log.find("#### manifest item 2 has no well-formed SHA-256 of "
                         "its package\n"))
        << r.log;
    EXPECT_EQ(std::string::npos, r.log.find("item 1 has no")) << r.log;
  }
}

TEST(Manifest, ItemsPastTheTwoGigabyteTotalAreRefused) {
  // After a.pak, b.pak would bring the total to 4000000000 and is refused without being added.
  // c.pak then fits exactly: 2000000000 + 147483647 = 2147483647, so the limit itself is allowed
  // and a refusal does not end the reading.
  Read r = read("<manifest>" + item("", "a.pak", "a", "u/", "2000000000") +
                item("", "b.pak", "a", "u/", "2000000000") +
                item("", "c.pak", "a", "u/", "147483647") + "</manifest>");
  ASSERT_EQ(2u, r.manifest.records.size());
  EXPECT_EQ("c.pak", r.manifest.records[1].relativePath);
  EXPECT_EQ(2147483647, r.manifest.totalBytes);
  EXPECT_NE(std::string::npos,
            r.log.find("#### file b.pak refused: the package total would pass "
                       "2 GiB\n"))
      << r.log;
}

TEST(DownloadSettings, TakesEachKeyOfTheRightType) {
  // The defaults are 1 thread and not chunked. Each key is judged alone, so a bad value for one
  // leaves the other in force. A thread count must be a whole number: 0 gives 1, while -1 is kept.
  // For chunking, true and the number 1 turn it on; 7, "yes" and [true] do not. A body that is not
  // a JSON object yields both defaults.
  const struct {
    const char* body;
    int32_t threads;
    bool chunked;
  } cases[] = {
      {R"({"downloadthreadcount": 4, "enablechunkdownload": true})", 4, true},
      {R"({"downloadthreadcount": -1, "enablechunkdownload": false})", -1,
       false},
      {R"({"downloadthreadcount": 0})", 1, false},
      {R"({"enablechunkdownload": 1})", 1, true},
      {R"({"downloadthreadcount": "4", "enablechunkdownload": "yes"})", 1,
       false},
      {R"({"downloadthreadcount": 2.5, "enablechunkdownload": 7})", 1, false},
      {R"({"downloadthreadcount": 3, "enablechunkdownload": [true]})", 3,
       false},
      {"{}", 1, false},
      {"[4, true]", 1, false},
      {"<html>502 Bad Gateway</html>", 1, false},
      {"", 1, false},
  };
  for (const auto& c : cases) {
    DownloadSettings settings = readDownloadSettings(c.body);
    EXPECT_EQ(c.threads, settings.maxThreads) << c.body;
    EXPECT_EQ(c.chunked, settings.chunked) << c.body;
  }
}

}  // namespace
}  // namespace korvel
