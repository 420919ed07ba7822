// Resources carried by a module of the program, such as the executable's
// icon group.
//
// On Windows these are the module's resources (FindResource, LoadResource,
// LockResource, SizeofResource), linked in from resources/*.rc. The POSIX
// build links the same icon files as a table of embedded ICO files
// (platform/embedded_resources.h); each ICO file is offered the way the
// resource compiler stores it on Windows: one RT_GROUP_ICON with the file's
// id whose 14-byte entries name RT_ICON resources, numbered from 1 in the
// order of the files and their images.

#ifndef PLATFORM_MODULE_RESOURCES_H_
#define PLATFORM_MODULE_RESOURCES_H_

#include <cstddef>

#include "platform/module.h"

namespace korvel {
namespace platform {

// Resource types, numbered as Windows numbers them.
inline constexpr int kResourceIcon = 3;        // RT_ICON
inline constexpr int kResourceGroupIcon = 14;  // RT_GROUP_ICON

// The bytes of the resource of `type` with the integer id `id` in
// `module`: a pointer valid while the module stays loaded, and the size.
// False when the module holds no such resource.
bool findModuleResource(ModuleHandle module,
                        int type,
                        int id,
                        const unsigned char** data,
                        size_t* size);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_MODULE_RESOURCES_H_
