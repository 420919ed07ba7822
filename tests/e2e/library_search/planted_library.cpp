// A library that tells when it is loaded: it writes an empty file beside
// itself, named as itself with ".loaded" added. The library-search test
// puts copies of it, under the names of the system libraries that the
// installer loads late, beside the programs it starts. A static object's
// constructor runs when the system loads the library.

#include <string>

#include "platform/file_system.h"
#include "platform/module.h"

namespace {

struct LoadMarker {
  LoadMarker() {
    const std::string self =
        korvel::platform::modulePath(korvel::platform::moduleContaining(this));
    if (!self.empty())
      korvel::platform::openFile(self + ".loaded", "wb");
  }
};

const LoadMarker marker;

}  // namespace
