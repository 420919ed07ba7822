#include "install/installer_identity.h"

#include "common/file_util.h"
#include "common/log.h"
#include "common/scrambled_text.h"

namespace korvel {

namespace {

constexpr auto kIdMarker = KORVEL_SCRAMBLE("_KVID_");  // 6 characters
constexpr auto kTag2Marker = KORVEL_SCRAMBLE("~C");    // 2 characters
constexpr auto kTag3Marker = KORVEL_SCRAMBLE("~S_");   // 3 characters
constexpr auto kTag5Marker = KORVEL_SCRAMBLE("~R_");   // 3 characters
constexpr auto kEndMarker = KORVEL_SCRAMBLE("~E");
constexpr auto kTag4FirstMarker = KORVEL_SCRAMBLE("~OFC");
constexpr auto kTag4SecondMarker = KORVEL_SCRAMBLE("~PTN");
constexpr auto kTag2Default = KORVEL_SCRAMBLE("default");
// The third parameter's default is also the first text of the fourth.
constexpr auto kTag3Default = KORVEL_SCRAMBLE("official");
constexpr auto kTag4SecondText = KORVEL_SCRAMBLE("partner");
constexpr auto kTag5Default = KORVEL_SCRAMBLE("none");
constexpr auto kVersionLineFormat =
    KORVEL_SCRAMBLE_FORMAT("setup version %s, product id %s\n");

static_assert(kIdMarker.size() == 6 && kTag2Marker.size() == 2 &&
                  kTag3Marker.size() == 3 && kTag5Marker.size() == 3,
              "marker lengths are part of the file-name format");

// The text after `marker` up to the next end marker, or to the end of the
// name; `fallback` when the marker is missing.
std::string taggedValue(const std::string& name,
                        const std::string& marker,
                        const std::string& fallback) {
  const size_t at = name.find(marker);
  if (at == std::string::npos)
    return fallback;
  const size_t start = at + marker.size();
  const size_t end = name.find(kEndMarker.str(), start);
  return end == std::string::npos ? name.substr(start)
                                  : name.substr(start, end - start);
}

}  // namespace

InstallerIdentity parseInstallerFileName(const std::string& fileName) {
  InstallerIdentity identity;
  const std::string idMarker = kIdMarker.str();
  const std::string tag2Marker = kTag2Marker.str();

  const size_t p = fileName.find(idMarker);
  bool found = false;
  if (p != std::string::npos) {
    const size_t start = p + idMarker.size();
    size_t q = fileName.find(tag2Marker, start);
    if (q == std::string::npos)
      q = fileName.find(kEndMarker.str(), start);
    if (q != std::string::npos) {
      identity.productId = fileName.substr(start, q - start);
      found = true;
    }
  }
  if (!found) {
    identity.productId = kDefaultProductId;
    identity.idDefaulted = true;
  }

  identity.nameTag2 = taggedValue(fileName, tag2Marker, kTag2Default.str());
  identity.nameTag3 =
      taggedValue(fileName, kTag3Marker.str(), kTag3Default.str());
  if (fileName.find(kTag4FirstMarker.str()) != std::string::npos)
    identity.nameTag4 = kTag3Default.str();
  else if (fileName.find(kTag4SecondMarker.str()) != std::string::npos)
    identity.nameTag4 = kTag4SecondText.str();
  else
    identity.nameTag4 = kTag3Default.str();
  identity.nameTag5 =
      taggedValue(fileName, kTag5Marker.str(), kTag5Default.str());
  return identity;
}

std::string installerFileName() {
  const std::string path = platform::modulePath(ownModule());
  const size_t slash =
      path.find_last_of(std::string("/") + platform::kPathSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

InstallerIdentity readInstallerIdentity() {
  InstallerIdentity identity = parseInstallerFileName(installerFileName());
  logLine(kVersionLineFormat, kInstallerVersion, identity.productId.c_str());
  return identity;
}

}  // namespace korvel
