#include "ui/folder_choice.h"

#include "common/file_util.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "common/ui_text.h"
#include "platform/module.h"
#include "ui/main_wnd.h"

namespace korvel {

namespace {

constexpr auto kDefaultFolderName = KORVEL_SCRAMBLE("Korvel");
constexpr auto kBrowserTitle =
    KORVEL_SCRAMBLE_TEXTS("从下面选择文件夹:", "Choose a folder below:");

}  // namespace

std::string defaultInstallFolder(const std::string& programFiles) {
  // The suffix starts with the separator and is appended directly.
  return programFiles + platform::kPathSeparator + kDefaultFolderName.str();
}

std::string folderBrowserTitle() {
  return utf8ToAnsi(kBrowserTitle.str());
}

void CMainWnd::setDefaultFolder() {
  if (!state_.chosenFolder.empty()) {
    if (folderEdit)
      folderEdit->setText(state_.chosenFolder);
    return;
  }
  std::string programFiles;
  if (!services_.programFilesFolder(&programFiles) || programFiles.empty())
    return;  // the skin's own text stays
  if (folderEdit)
    folderEdit->setText(defaultInstallFolder(programFiles));
}

void CMainWnd::browseForFolder() {
  std::string path;
  if (!services_.browseForFolder(folderBrowserTitle(), &path))
    return;
  // A virtual item has no path; a path that does not exist is ignored.
  if (path.empty() || !fileExists(path))
    return;
  if (folderEdit)
    folderEdit->setText(path);
}

}  // namespace korvel
