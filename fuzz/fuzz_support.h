// What the fuzz targets share: a check that ends the run (so libFuzzer keeps
// the input) when a promise of the code under test is broken, and a private
// scratch folder below the system's temporary folder.

#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvel {
namespace fuzz {

// Aborts with the broken promise and the detail (`detail` may be empty).
// The text goes where the sanitizers report, which stays open when the
// fuzzer closes the target's own standard error.
[[noreturn]] inline void fail(const char* promise, const std::string& detail) {
  const std::string text = std::string("broken promise: ") + promise +
                           (detail.empty() ? "" : " (" + detail + ")");
  __sanitizer_report_error_summary(text.c_str());
  std::abort();
}

#define KORVEL_FUZZ_CHECK(condition, detail)      \
  do {                                            \
    if (!(condition))                             \
      ::korvel::fuzz::fail(#condition, (detail)); \
  } while (0)

// Removes `path` and everything below it, read-only files and folders too
// (an archive may leave a folder without write permission). Symbolic links
// are removed, never followed.
inline void removeTree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (!fs::is_symlink(path, ignored) && fs::is_directory(path, ignored)) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                        ignored);
    }
  }
  fs::remove_all(path, ignored);
}

// A folder of this process's own below $TMPDIR (else /tmp), made at the
// first call and named after the target and the process, so parallel
// fuzzing jobs never share one; removed when the process exits normally
// (after a crash it stays, to be looked at). The path is canonical, so that
// paths the system hands back compare equal.
inline const std::filesystem::path& scratchFolder(const char* target) {
  struct Folder {
    explicit Folder(const char* target) {
      const char* tmp = std::getenv("TMPDIR");
      const std::filesystem::path base =
          tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
      path = base / (std::string("korvel-") + target + "-" +
                     std::to_string(static_cast<long>(::getpid())));
      std::filesystem::remove_all(path);
      std::filesystem::create_directories(path);
      path = std::filesystem::canonical(path);
    }
    ~Folder() { removeTree(path); }
    std::filesystem::path path;
  };
  static const Folder folder(target);
  return folder.path;
}

}  // namespace fuzz
}  // namespace korvel

#endif  // FUZZ_FUZZ_SUPPORT_H_
