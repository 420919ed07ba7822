/*
 * Supplies the deployment tests with throwaway folders, repeatable file contents, fixture archives
 * read from disk and 7z archives built in memory. A folder is held as a filesystem path and handed
 * out as ANSI or wide text; below() turns wide text back into a path through UTF-8. make7z gathers
 * libarchive's output in a vector by way of appendBytes.
 */
#include "deploy_test_util.h"

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/file_util.h"
#include "platform/native_path.h"
#include "platform/text_codec.h"

namespace korvel {
namespace test {

namespace fs = std::filesystem;

// create_directory returns false for a folder that exists already, so a taken name leads to
// another try with the next counter value.
TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  const auto stamp =
      std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0;; ++attempt) {
    fs::path candidate = fs::temp_directory_path() /
                         ("korvel-deploy-test-" + std::to_string(stamp) + "-" +
                          std::to_string(counter++));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
    if (attempt > 100)
      throw std::runtime_error("no temporary folder");
  }
}

// Permissions are added first, because a read-only file or folder can stop remove_all. Symbolic
// links are passed over: a change through one would reach its target, which may lie outside this
// folder.
TempFolder::~TempFolder() {
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempFolder::ansi() const {
  return platform::wideToAnsi(path_.wstring());
}

std::wstring TempFolder::wide() const {
  return path_.wstring();
}

fs::path below(const std::wstring& folder, const std::wstring& relative) {
  return fs::u8path(platform::wideToUtf8(folder + L"/" + relative));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fixtureBytes(size_t size, uint32_t seed) {
  std::string out;
  out.reserve(size);
  uint32_t state = seed;
  for (size_t i = 0; i < size; ++i) {
    // The state advances for the fixed bytes too (0, 16, 32 and so on); the others are bits 16 to
    // 23 of it. The same seed gives the same bytes, so a test can compute the expected contents
    // again.
    state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
    out.push_back(static_cast<char>(i % 16 == 0 ? 0xE8 : (state >> 16) & 0xFF));
  }
  return out;
}

std::string fixtureText() {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "line " + std::to_string(i) + " of the readme\n";
  return text;
}

std::string fixturePath(const std::string& name) {
  return moduleDir() + "data" + platform::kPathSeparator + name;
}

std::vector<uint8_t> fixtureArchive(const std::string& name) {
  std::string bytes = readFile(fs::path(fixturePath(name)));
  // readFile gives an empty string for a file it cannot open, so empty contents count as a missing
  // fixture.
  if (bytes.empty())
    throw std::runtime_error("fixture missing: " + name);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

namespace {

la_ssize_t appendBytes(archive*, void* data, const void* buffer, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(data);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  out->insert(out->end(), bytes, bytes + n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

std::vector<uint8_t> make7z(const std::vector<ArchiveEntry>& entries) {
  platform::ScopedUtf8Names utf8Names;
  std::vector<uint8_t> out;
  archive* writer = archive_write_new();
  archive_write_set_format_7zip(writer);
  // The writer keeps the address of `out` and appends to it until it is closed, so the vector must
  // outlive the writer.
  archive_write_open(writer, &out, nullptr, appendBytes, nullptr);
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname_w(entry, e.name.c_str());
    archive_entry_set_mtime(entry, 1614834367, 0);
    switch (e.type) {
      case ArchiveEntry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry,
                               static_cast<la_int64_t>(e.contents.size()));
        break;
      case ArchiveEntry::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ArchiveEntry::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_copy_symlink_w(entry, e.linkTarget.c_str());
        break;
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(writer));
    if (e.type == ArchiveEntry::kFile && !e.contents.empty())
      archive_write_data(writer, e.contents.data(), e.contents.size());
    archive_entry_free(entry);
  }
  // Closing writes what the format still holds back, so `out` is complete only after this call.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

// A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace test
}  // namespace korvel
