// The install folder: the default under Program Files, and the rule that
// turns the folder text into the product's folder (the folder text, a
// separator unless it ends in one, the product id, a separator).

#ifndef UI_FOLDER_CHOICE_H_
#define UI_FOLDER_CHOICE_H_

#include <functional>
#include <string>

namespace korvel {

// The default folder text for a Program Files folder: the folder followed
// by the product's default sub-folder.
std::string defaultInstallFolder(const std::string& programFiles);

// The product folder for a folder text and product id. With
// `createFolder`, the chosen folder and then the product folder are each
// created when they do not exist (one level; failures are the caller's to
// ignore), as the install start does; without it nothing is created, as the
// finish step does.
std::string productFolder(
    const std::string& folderText,
    const std::string& productId,
    const std::function<void(const std::string&)>& createFolder = nullptr);

// The title of the folder browser (ANSI).
std::string folderBrowserTitle();

}  // namespace korvel

#endif  // UI_FOLDER_CHOICE_H_
