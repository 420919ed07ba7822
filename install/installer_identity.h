// The installer's identity, read from its own file name.
//
// One installer program serves many product variants: the file name carries
// a product id and four parameters between fixed markers, for example
//   KorvelSetup_KVID_korvel~Cstore42~E~S_web~E~R_ref7~E~PTN.exe
// gives the product id "korvel", the second parameter "store42", the third
// "web", the fourth "partner" (from the presence marker "~PTN") and the fifth
// "ref7". Missing markers give defaults.

#ifndef INSTALL_INSTALLER_IDENTITY_H_
#define INSTALL_INSTALLER_IDENTITY_H_

#include <string>

#include "version/installer_version.h"

namespace korvel {

// The installer's version, the project's (CMakeLists.txt); the executable's
// version resource carries the same.
inline constexpr char kInstallerVersion[] = KORVEL_INSTALLER_VERSION;

// The product id used when the file name carries none.
inline constexpr char kDefaultProductId[] = "korvel";

struct InstallerIdentity {
  std::string productId;
  std::string nameTag2;
  std::string nameTag3;
  std::string nameTag4;
  std::string nameTag5;
  // True when productId fell back to the default.
  bool idDefaulted = false;
};

// Parses an installer file name (folder already removed, extension kept).
// Plain case-sensitive searches; see the header comment for the markers.
InstallerIdentity parseInstallerFileName(const std::string& fileName);

// The running executable's file name without its folder, as
// parseInstallerFileName expects it.
std::string installerFileName();

// Parses the running executable's file name and writes the version log line
// with the installer's version and the product id.
InstallerIdentity readInstallerIdentity();

}  // namespace korvel

#endif  // INSTALL_INSTALLER_IDENTITY_H_
