// The start of the installed product at the end of an install.

#ifndef INSTALL_PRODUCT_LAUNCH_H_
#define INSTALL_PRODUCT_LAUNCH_H_

#include <string>

namespace korvel {

// Starts `productExePath` as a new process: the path as application and,
// in double quotes, as the whole command line (no switches are passed on),
// `installDir` as its working folder, the installer's environment, no
// inherited handles, its window shown normally. Does not wait for it. True
// when the process was created. Quoting the path keeps a folder with
// blanks in it one argument.
bool startProduct(const std::string& productExePath,
                  const std::string& installDir);

}  // namespace korvel

#endif  // INSTALL_PRODUCT_LAUNCH_H_
