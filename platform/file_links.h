// Making links, for the tests of code that must never pass through one
// (the program itself never makes a link): a link to a folder (a symbolic link
// on POSIX, a junction on Windows) and a symbolic link to a file. Paths are the
// program's (ANSI). The test removes a link it made with removeLink before its
// temporary folders go, so that no recursive removal can follow it.

#ifndef PLATFORM_FILE_LINKS_H_
#define PLATFORM_FILE_LINKS_H_

#include <string>

namespace korvel {
namespace platform {

// Makes `link` (which must not exist) lead to the folder `target`, which
// need not exist on POSIX (a dangling link). False, with the reason in
// `*error`, when the system cannot make one here (Wine without junctions).
bool makeFolderLink(const std::string& link,
                    const std::string& target,
                    std::string* error);

// Makes `link` a symbolic link to the file `target`. False, with the
// reason, where the system does not let a test make one (Windows without
// the privilege).
bool makeFileLink(const std::string& link,
                  const std::string& target,
                  std::string* error);

// True when `path` is a link (a symbolic link or a junction) itself.
bool isLink(const std::string& path);

// Removes the link at `path` itself, whatever it leads to.
bool removeLink(const std::string& path);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_FILE_LINKS_H_
