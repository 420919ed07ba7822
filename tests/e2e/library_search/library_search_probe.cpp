// Loads libraries by bare name, to show where they come from:
//
//   library_search_probe MODE NAME...
//
// MODE "plain": the system's search as it is, as a program
// without the restriction loads them; "restricted": the same after
// platform::restrictLibrarySearch, as the installer loads its delay-loaded
// libraries; "system": platform::loadSystemLibrary. Ends with the number
// of names that did not load (100 when the search could not be
// restricted, 101 for a wrong MODE).

#include <string>

#include "platform/module.h"

int main(int argc, char** argv) {
  if (argc < 2)
    return 101;
  const std::string mode = argv[1];
  if (mode != "plain" && mode != "restricted" && mode != "system")
    return 101;
  if (mode == "restricted" && !korvel::platform::restrictLibrarySearch())
    return 100;
  int failed = 0;
  for (int i = 2; i < argc; ++i) {
    const bool loaded =
        mode == "system"
            ? korvel::platform::loadSystemLibrary(argv[i]) != nullptr
            : korvel::platform::loadSearchedLibrary(argv[i]) != nullptr;
    if (!loaded)
      ++failed;
  }
  return failed;
}
