/*
 * Turns system facts into short texts for the events. The Steam probe is a chain: the registered
 * open command is read, the executable's path is cut out of it, the file is checked for existence,
 * and its version is read by the same function that serves other files. A step that fails hands on
 * an empty text, which the end of the chain replaces with a fixed one.
 */
#include "telemetry/environment_probes.h"

#include <cstdint>
#include <cstdio>

#include "common/file_util.h"
#include "common/format.h"
#include "common/registry_values.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "platform/system_info.h"

namespace korvel {

namespace {

constexpr auto kUnknownOs = KORVEL_SCRAMBLE("Unknown");
constexpr auto kOsVersionFormat = KORVEL_SCRAMBLE_FORMAT("%u.%u.%u");
constexpr auto kFileVersionFormat = KORVEL_SCRAMBLE_FORMAT("%u.%u.%u.%u");
constexpr auto kNoFileVersion = KORVEL_SCRAMBLE("0.0.0.0");
// "未安装" in UTF-8.
constexpr auto kNotInstalled =
    KORVEL_SCRAMBLE("\xE6\x9C\xAA\xE5\xAE\x89\xE8\xA3\x85");
constexpr auto kSteamCommandKey =
    KORVEL_SCRAMBLE("steam\\Shell\\Open\\Command");
constexpr auto kSteamLinkCommandKey =
    KORVEL_SCRAMBLE("steamlink\\Shell\\Open\\Command");
constexpr auto kSteamExecutable = KORVEL_SCRAMBLE("steam.exe");

constexpr size_t kCommandBufferSize = 260;

// The default value of a HKEY_CLASSES_ROOT key, read with the program's
// registry function (32-bit view, the text always ends inside the buffer).
bool readClassesRootDefault(const std::string& path, std::string* text) {
  char buffer[kCommandBufferSize] = {};
  // `*text` is written only after a successful read, so a failed first key leaves the caller's
  // string untouched for the second.
  if (!readRegValue(platform::RegistryHive::kClassesRoot, path, nullptr, buffer,
                    sizeof buffer))
    return false;
  *text = buffer;
  return true;
}

}  // namespace

std::string getOsVersion() {
  platform::OsVersion version;
  if (!platform::osVersion(&version))
    return kUnknownOs.str();
  return formatText(kOsVersionFormat, version.major, version.minor,
                    version.build);
}

std::string getFileVersion(const std::string& path) {
  platform::FileVersion version;
  if (!platform::fileVersion(path, &version))
    return std::string();
  // Each 32-bit half packs two 16-bit numbers, the higher one first: a mostSignificant of
  // 0x00020005 gives "2.5".
  return formatText(kFileVersionFormat,
                    static_cast<unsigned>(version.mostSignificant >> 16),
                    static_cast<unsigned>(version.mostSignificant & 0xFFFF),
                    static_cast<unsigned>(version.leastSignificant >> 16),
                    static_cast<unsigned>(version.leastSignificant & 0xFFFF));
}

std::string steamNotInstalledText() {
  return kNotInstalled.str();
}

std::string steamExecutableFromCommand(const std::string& command) {
  const std::string lowered = asciiLower(command);
  const std::string executable = kSteamExecutable.str();
  // The last match is taken because a folder may bear the same name. For "c:\steam\steam.exe" in
  // quotes, `at` is 10 and `end` 19, and the 18 characters from index 1 are the bare path.
  const size_t at = lowered.rfind(executable);
  if (lowered.empty() || at == std::string::npos)
    return std::string();
  // The registered command quotes the executable's path, so its first
  // character is the opening quote.
  const size_t end = at + executable.size();
  if (end <= 1)
    return std::string();
  return lowered.substr(1, end - 1);
}

std::string getSteamVersion() {
  std::string command;
  if (!readClassesRootDefault(kSteamCommandKey.str(), &command) &&
      !readClassesRootDefault(kSteamLinkCommandKey.str(), &command))
    command.clear();
  const std::string path = steamExecutableFromCommand(command);
  if (path.empty() || !fileExists(path))
    return kNotInstalled.str();
  // The file exists at this point, so an empty version means "installed, version unknown" and must
  // not become the not-installed text.
  const std::string version = getFileVersion(path);
  return version.empty() ? kNoFileVersion.str() : version;
}

}  // namespace korvel
