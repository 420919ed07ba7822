/*
 * Looks up a resource by numeric type and id in a loaded Windows module and returns a pointer to
 * its bytes with their length, writing the outputs only after every step has succeeded.
 */
#include "platform/module_resources.h"

#include <windows.h>

namespace korvel {
namespace platform {

bool findModuleResource(ModuleHandle module,
                        int type,
                        int id,
                        const unsigned char** data,
                        size_t* size) {
  // MAKEINTRESOURCEA keeps only the low 16 bits, so without the upper bound an id of 0x10001 would
  // find resource 1.
  if (module == nullptr || id <= 0 || id > 0xFFFF)
    return false;
  HMODULE handle = static_cast<HMODULE>(module);
  HRSRC info =
      FindResourceA(handle, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(type));
  if (info == nullptr)
    return false;
  HGLOBAL loaded = LoadResource(handle, info);
  if (loaded == nullptr)
    return false;
  // The bytes belong to the module: nothing is freed here, and the pointer holds only while the
  // module stays loaded.
  const void* bytes = LockResource(loaded);
  const DWORD length = SizeofResource(handle, info);
  if (bytes == nullptr)
    return false;
  *data = static_cast<const unsigned char*>(bytes);
  *size = length;
  return true;
}

}  // namespace platform
}  // namespace korvel
