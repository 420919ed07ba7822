// The install folder choice: the default under Program Files and the
// folder browser. The rule that turns the folder text into the product's
// folder is install/install_folder.h's productFolder.

#ifndef UI_FOLDER_CHOICE_H_
#define UI_FOLDER_CHOICE_H_

#include <string>

#include "install/install_folder.h"

namespace korvel {

// The default folder text for a Program Files folder: the folder followed
// by the product's default sub-folder.
std::string defaultInstallFolder(const std::string& programFiles);

// The title of the folder browser (ANSI).
std::string folderBrowserTitle();

}  // namespace korvel

#endif  // UI_FOLDER_CHOICE_H_
