// Whether files can go into a folder, found out by doing it: every missing
// level of the folder is made, then a file of a new name is made in it, and
// the file and the levels made are removed again. Access rights are never
// read and judged: on Windows the installer runs elevated and may write
// where the user's rights say it may not (and be refused by what they do
// not show: a read-only volume, a share's own rights), so only a real file
// tells.
//
// The probe file's name is the caller's prefix and random letters, made
// with the system's exclusive create (O_EXCL on POSIX, CREATE_NEW on
// Windows), so it is never a file that was there already, whatever lies in
// the folder, a link under that name included. On Windows it is opened to
// be deleted on close, so not even a process killed while it is open
// leaves it behind.

#ifndef PLATFORM_FOLDER_PROBE_H_
#define PLATFORM_FOLDER_PROBE_H_

#include <string>

namespace korvel {
namespace platform {

struct FolderProbe {
  enum Outcome {
    kWritable,     // the folder exists (now) and a file could be made in it
    kNotAFolder,   // a level of the path exists and is a file (or another
                   // thing that is no folder)
    kCannotMake,   // a missing level could not be made
    kCannotWrite,  // the folder exists, but no file can be made in it
  };
  Outcome outcome = kCannotMake;
  // Where it failed: the level that is no folder or could not be made, or
  // the folder itself; empty when writable.
  std::string path;
  // The system's reason for kCannotMake and kCannotWrite ("Permission
  // denied", "Access is denied. (error 5)"); empty otherwise.
  std::string reason;
};

// Makes `folder` (ANSI; a trailing separator is allowed) with every missing
// level, from the top down, then makes a file named `probePrefix` and
// random letters in it. The file goes again, and so do the levels made
// (the deepest first, each only while empty): the probe leaves the path as
// it found it, and whoever installs makes the folder when it has something
// to put there. A level that exists as a folder is taken as it is, links
// included: the folder is the one its path names.
FolderProbe probeFolder(const std::string& folder,
                        const std::string& probePrefix);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_FOLDER_PROBE_H_
