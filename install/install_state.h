// The state of one installation: who the installer is (from its file name
// and the registry), what the setup dictionary decided, and what the finish
// step learns and builds. The install session (app/install_session.h) owns
// the one of a run; the main window and the install controller hold it by
// reference, and the install code reads and fills it. Texts are ANSI (the
// system code page).

#ifndef INSTALL_INSTALL_STATE_H_
#define INSTALL_INSTALL_STATE_H_

#include <cstdint>
#include <string>

namespace korvel {

struct InstallState {
  // Product id from the installer's file name; "korvel" when it has none.
  std::string productId = "korvel";
  // The further parameters of the file name; only stored in the registry.
  std::string nameTag2;
  std::string nameTag3;
  std::string nameTag4;
  std::string nameTag5;
  // True when the file name carried no product id.
  bool idDefaulted = false;
  // Selects the test servers, keys and analytics project.
  bool testEnvironment = false;
  // The agreement option starts ticked; set by the setup dictionary.
  bool autoAgree = false;
  // The install folder the command line chose; empty: the default one below
  // Program Files. The folder field starts with it.
  std::string chosenFolder;
  // The product folder of this run; built when the install finishes.
  std::string installDir;
  // installDir + the product's main executable file name.
  std::string productExePath;
  // Sum of the sizes of the files this install put in place (its install
  // record's); built when the install finishes.
  int64_t installedBytes = 0;
  // Product display name; the product-info response may replace it.
  std::string displayName = "Korvel";
  // Base name of the product's icon asset files, from the product info.
  std::string assetBaseName;
  // The skin archive this run's windows use (downloaded at start-up); a
  // copy goes beside the uninstaller. Empty: none to copy.
  std::string skinArchive;
  // Code of the last control the user pressed (1: none yet); sent with the
  // window-closed event.
  int32_t lastAction = 1;
};

}  // namespace korvel

#endif  // INSTALL_INSTALL_STATE_H_
