#include "app/installer.h"

#include "common/build_settings.h"
#include "common/file_util.h"
#include "common/log.h"

namespace korvel {

namespace {

constexpr char kInstallerVersion[] = "25.09.23.1";

}  // namespace

int runInstaller() {
  // The wizard is assembled step by step; until then the installer states
  // the plan of its run and the servers it would use.
  logLine("Korvel setup %s (settings profile %s)\n", kInstallerVersion,
          profile::kProfileName);
  logLine("installer folder: %s\n", moduleDir().c_str());
  logLine("server: %s\n", settings::serverBase().c_str());
  logLine("skin: %s\n",
          settings::resolveServer(profile::kSkinUrlProduction).c_str());
  logLine("download server: %s\n",
          settings::resolveServer(profile::kDownloadServer).c_str());
  logLine(
      "would: download the skin, fetch the manifest and the packages, unpack "
      "and verify them into the install folder, register the product, report "
      "the install and start the product\n");
  return 0;
}

}  // namespace korvel
