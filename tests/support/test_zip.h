// Writes small ZIP archives for tests: a skin made of a few named texts.

#ifndef TESTS_SUPPORT_TEST_ZIP_H_
#define TESTS_SUPPORT_TEST_ZIP_H_

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace korvel {
namespace testing_support {

// Writes `entries` (name -> bytes) as a ZIP at `path`; false on failure.
inline bool writeZip(const std::string& path,
                     const std::map<std::string, std::string>& entries) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    archive_write_free(a);
    return false;
  }
  bool ok = true;
  for (const auto& [name, bytes] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    ok = ok && archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, bytes.data(), bytes.size()) ==
             static_cast<la_ssize_t>(bytes.size());
    archive_entry_free(e);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

// A fresh folder under the temporary folder for the running test case.
// CTest runs the cases of one executable side by side, so the folder is
// named after the case.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (prefix + "_" + info->test_suite_name() + "_" + info->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace testing_support
}  // namespace korvel

#endif  // TESTS_SUPPORT_TEST_ZIP_H_
