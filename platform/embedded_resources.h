// The table of resources a POSIX executable carries, defined by the object
// that resources/ generates from the icon files and linked into each
// program that has resources. An executable without that object has no
// table (the symbols are weak), and so no resources.

#ifndef PLATFORM_EMBEDDED_RESOURCES_H_
#define PLATFORM_EMBEDDED_RESOURCES_H_

#include <cstddef>

extern "C" {

// One embedded resource file.
struct KorvelEmbeddedResource {
  int kind;  // kKorvelEmbeddedIconFile: the bytes of an ICO file
  int id;    // the id of its icon group
  const unsigned char* data;
  size_t size;
};

enum { kKorvelEmbeddedIconFile = 1 };

extern const KorvelEmbeddedResource korvel_embedded_resources[]
    __attribute__((weak));
extern const size_t korvel_embedded_resource_count __attribute__((weak));
}

#endif  // PLATFORM_EMBEDDED_RESOURCES_H_
