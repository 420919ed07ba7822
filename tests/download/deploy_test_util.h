// Helpers of the extraction, manifest and deployment tests: fresh temporary
// folders, file contents, the generator of the 7z fixtures' contents, and 7z
// archives written in memory with arbitrary entry names.

#ifndef TESTS_DOWNLOAD_DEPLOY_TEST_UTIL_H_
#define TESTS_DOWNLOAD_DEPLOY_TEST_UTIL_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel {
namespace test {

// A new empty folder below the system's temporary folder, removed with all
// its contents (read-only files too) when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as an ANSI path (what the program's own paths are).
  std::string ansi() const;
  // The folder as a wide path (what extract_7z takes).
  std::wstring wide() const;

 private:
  std::filesystem::path path_;
};

// A path below `folder` given as wide text, by the name the file system
// holds: the wide text itself on Windows, its UTF-8 on POSIX.
std::filesystem::path below(const std::wstring& folder,
                            const std::wstring& relative);

std::string readFile(const std::filesystem::path& path);

// `text` as one word of a POSIX shell command, in single quotes.
std::string shellQuoted(const std::string& text);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// The contents of the fixture archives' files; see
// tests/download/data/make_7z_fixtures.py, which holds the same generator.
std::string fixtureBytes(size_t size, uint32_t seed);
std::string fixtureText();

// The path of a file of tests/download/data (copied beside the test
// executable by the build).
std::string fixturePath(const std::string& name);
std::vector<uint8_t> fixtureArchive(const std::string& name);

// One entry of an archive written by make7z.
struct ArchiveEntry {
  enum Type { kFile, kFolder, kSymlink };
  std::wstring name;
  Type type = kFile;
  std::string contents;     // kFile
  std::wstring linkTarget;  // kSymlink
};

// A 7z archive holding exactly `entries`, names stored as given (also
// absolute ones and ones with ".."), as a hostile server could send.
std::vector<uint8_t> make7z(const std::vector<ArchiveEntry>& entries);

}  // namespace test
}  // namespace korvel

#endif  // TESTS_DOWNLOAD_DEPLOY_TEST_UTIL_H_
