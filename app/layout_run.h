// A layout run (-layout <folder>): this program fills a folder with what an
// install needs from the network (the download manifest, the download
// settings and their signatures, the skin of its product id and every
// package, in the tree download/source_folder.h reads) and installs
// nothing, so that an administrator makes the folder once and installs from
// it with -source on machines without the network, or behind one slow
// line. No window, no question and no analytics: it is for deployment
// tools, and ends with an exit code.

#ifndef APP_LAYOUT_RUN_H_
#define APP_LAYOUT_RUN_H_

namespace korvel {

class SetupOptions;

// Lays the product out into options.layoutFolder() and returns the exit
// code: kExitOk when every package and the skin arrived,
// kExitIncompleteInstall when some did not (the folder then holds the
// rest, and an install from it takes what it lacks from the network), and
// the code of a silent install's failure when the manifest could not be
// had (6), read (3) or trusted (9), or the folder cannot be made or written
// in (11).
int runLayout(const SetupOptions& options);

}  // namespace korvel

#endif  // APP_LAYOUT_RUN_H_
