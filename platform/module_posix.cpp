/*
 * Answers questions about loaded modules through the dynamic linker. moduleContaining() takes an
 * object's load base from dladdr, and modulePath() goes back from such a base to a file name by
 * walking the loaded objects with findObject(). Both load functions end in the same dlopen call.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <vector>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

namespace {

struct Lookup {
  ModuleHandle module;
  std::string path;
  bool found;
};

int findObject(struct dl_phdr_info* info, size_t, void* data) {
  auto* lookup = static_cast<Lookup*>(data);
  // The object's lowest loaded segment is the address dladdr reports as base.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_LOAD)
      continue;
    auto base =
        reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    if (base == lookup->module) {
      lookup->path = info->dlpi_name ? info->dlpi_name : "";
      lookup->found = true;
      // A nonzero result stops dl_iterate_phdr; 0 lets it go on to the next object.
      return 1;
    }
    // Only the first PT_LOAD entry is compared, since ELF lists these segments in ascending
    // address order.
    break;
  }
  return 0;
}

std::string executablePath() {
  std::vector<char> buffer(PATH_MAX);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink neither adds a NUL nor reports a cut, so a completely filled buffer counts as a
  // truncated path.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
    return std::string();
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace

ModuleHandle moduleContaining(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0)
    return nullptr;
  return info.dli_fbase;
}

std::string modulePath(ModuleHandle module) {
  if (module == nullptr)
    return std::string();
  Lookup lookup{module, std::string(), false};
  dl_iterate_phdr(findObject, &lookup);
  if (!lookup.found)
    return std::string();
  // The main program is listed without a name.
  if (lookup.path.empty())
    return posix::programText(executablePath());
  return posix::programText(lookup.path);
}

bool restrictLibrarySearch() {
  return true;
}

ModuleHandle loadSystemLibrary(const std::string& fileName) {
  // RTLD_NOW resolves undefined functions here, so a missing one gives null now instead of failing
  // at its first call.
  return dlopen(posix::systemText(fileName).c_str(), RTLD_NOW | RTLD_GLOBAL);
}

ModuleHandle loadSearchedLibrary(const std::string& fileName) {
  return loadSystemLibrary(fileName);
}

}  // namespace platform
}  // namespace korvel
