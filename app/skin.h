// The skin of this start: downloaded for the product id into the user's
// temporary folder (the default "korvel" skin when the product has none),
// then handed to the UI kit as its resource archive.

#ifndef APP_SKIN_H_
#define APP_SKIN_H_

#include <string>

namespace korvel {

class Cancellation;

// Where the skin archive is written: the temporary folder + "skin.zip".
// Empty until downloadSkin has run.
const std::string& skinArchivePath();

// Downloads the skin of `productId` from the production or test skin server
// into skinArchivePath(). When that fails and the id is not "korvel" (in
// any letter case), tries the "korvel" skin once. True when an archive was
// written (a reply other than 404 counts, whatever its status). libcurl's
// global initialisation must have run (CHttpClient::globalInit).
// With a `sourceFolder` (-source), the skin it holds for the id
// (skinInFolder), else its "korvel" skin, is copied instead, and the
// network is asked only when it has neither. `cancel` (may be null): the
// run's stop, which ends the download (false) and the waits between its
// attempts at once.
[[nodiscard]] bool downloadSkin(const std::string& productId,
                                bool testEnvironment,
                                const std::string& sourceFolder = "",
                                const Cancellation* cancel = nullptr);

// Where a layout folder keeps the skin of `productId`, relative to it
// ('/' between levels): "skins/<id>.zip", the id in its safe form as a file
// name.
std::string skinInFolder(const std::string& productId);

// Points the UI kit at the downloaded archive (kept open for the whole run)
// and loads its resource list. A missing or faulty list is left to the kit.
void setupUiResources();

// Points the UI kit at the skin archive at `path` (the uninstaller's copy,
// instead of a download) as setupUiResources does. False when the archive
// cannot be opened as one; a faulty layout inside it shows only when a
// window is built.
[[nodiscard]] bool useSkinArchive(const std::string& path);

// The skin address of a product id: the environment's address format with
// the id, percent-encoded, in place of its "%s".
std::string skinAddress(const std::string& productId, bool testEnvironment);

}  // namespace korvel

#endif  // APP_SKIN_H_
