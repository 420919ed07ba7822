// The product folder: the rule that turns the install folder the user sees
// into the folder the product is installed in.

#ifndef INSTALL_INSTALL_FOLDER_H_
#define INSTALL_INSTALL_FOLDER_H_

#include <functional>
#include <string>

namespace korvel {

// The product folder for a folder text and product id: the folder text, a
// separator unless it ends in one, the product id's safe form (so an id
// from the installer's file name cannot leave the chosen folder) and a
// separator. With `createFolder`, the chosen folder and then the product
// folder are each created when they do not exist (one level; failures are
// the caller's to ignore), as the install start does; without it nothing is
// created, as the finish step does.
std::string productFolder(
    const std::string& folderText,
    const std::string& productId,
    const std::function<void(const std::string&)>& createFolder = nullptr);

}  // namespace korvel

#endif  // INSTALL_INSTALL_FOLDER_H_
