// Registration of the installed product with Windows, in the finish step of
// the install: a URL protocol under HKEY_CLASSES_ROOT named after the
// product id (so that "<productId>:..." links open the product), which also
// keeps the installer's parameters; the uninstall registration key under
// HKEY_LOCAL_MACHINE with the product's name, icon and folder; and a marker
// file in the install folder holding the product id.
//
// The product id comes from the installer's file name and names registry
// keys, so the key names use its safe form (common/safe_file_name.h): a
// value such as "..", one with a backslash or an empty one cannot turn the
// writes to another key. Every failure here is silent; the install goes on.

#ifndef INSTALL_REGISTRATION_H_
#define INSTALL_REGISTRATION_H_

#include <string>

#include "install/install_state.h"

namespace korvel {

// The URL protocol key's name for `productId`: its safe form.
std::string urlProtocolKeyName(const std::string& productId);

// The registration key's path below HKEY_LOCAL_MACHINE for `productId`:
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\" and the id's safe
// form.
std::string registrationKeyPath(const std::string& productId);

// The open command of the URL protocol: the quoted executable path, a
// blank and the quoted "%1" that Windows replaces with the link opened.
// Built at full length, whatever the path's length.
std::string urlProtocolOpenCommand(const std::string& productExePath);

// Creates HKEY_CLASSES_ROOT\<keyName> (keyName is given its safe form;
// pass state.productId) with its values: the "URL:" description, the empty
// "URL Protocol" marker, the installer's version, the product id, the four
// name tags, the display name and the asset base name; then the
// "\shell\open\command" keys with the open command of
// state.productExePath. Values are REG_SZ with their NUL, the marker has no
// data bytes. When the protocol key cannot be created nothing is written
// and the result is false; single failed writes are ignored.
bool registerUrlProtocol(const InstallState& state, const std::string& keyName);

// Creates HKEY_LOCAL_MACHINE\<keyPath> (use registrationKeyPath()) and
// writes DisplayIcon (state.productExePath when the asset base name is
// empty, else iconFilePath(state)), DisplayName, InstallLocation
// (state.installDir), Publisher, UninstallString (the quoted path of the
// uninstaller in the install folder) and QuietUninstallString (the same
// with the silent switch), DisplayVersion (the installer's version),
// EstimatedSize (state.installedBytes in KiB, rounded up; a DWORD),
// InstallDate (today, yyyymmdd) and NoModify and NoRepair (DWORD 1: the
// system offers neither). Then, whether or not the key could be made,
// writes the marker file into state.installDir: exactly the bytes of the
// product id, no line end. False when the key could not be created (the
// marker file is written all the same).
bool registerProduct(const InstallState& state, const std::string& keyPath);

// The marker file's path: state.installDir and its fixed file name.
std::string markerFilePath(const InstallState& state);

// The uninstaller's path in the product folder `installDir`.
std::string uninstallerPath(const std::string& installDir);

// The copy of the installer's skin beside the uninstaller, which the
// uninstaller's windows use (it downloads nothing).
std::string uninstallSkinPath(const std::string& installDir);

// True when `fileName` (no folder) is the uninstaller's file name, in any
// ASCII letter case: a program started under it uninstalls.
bool isUninstallerFileName(const std::string& fileName);

}  // namespace korvel

#endif  // INSTALL_REGISTRATION_H_
