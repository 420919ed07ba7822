#include "install/product_info.h"

#include <json/json.h>

#include <cstdio>

#include "common/build_settings.h"
#include "common/cancellation.h"
#include "common/format.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/http_client.h"
#include "install/installer_identity.h"
#include "install/json_fields.h"
#include "install/product_fields.h"
#include "install/secret_text.h"
#include "platform/network.h"
#include "telemetry/install_events.h"

namespace korvel {

namespace {

constexpr auto kContentTypeLine =
    KORVEL_SCRAMBLE("Content-Type:application/json");
constexpr auto kProductInfoBody = KORVEL_SCRAMBLE("{}");
constexpr auto kResponseLogFormat =
    KORVEL_SCRAMBLE_FORMAT("product info response: %s\n");
constexpr auto kCodeMember = KORVEL_SCRAMBLE("code");
constexpr auto kActionMember = KORVEL_SCRAMBLE("action");
constexpr auto kMacMember = KORVEL_SCRAMBLE("mac");
constexpr auto kMacFormat =
    KORVEL_SCRAMBLE_FORMAT("%02X-%02X-%02X-%02X-%02X-%02X");

constexpr int64_t kSuccessCode = 200;
// The report's action: an install.
constexpr int kInstalledAction = 1;

static_assert(profile::kProductApiKeyProduction.size() <= 47 &&
                  profile::kProductApiKeyTest.size() <= 47,
              "the product keys are texts of at most 47 characters");

// A client for `url` with the signature of this installer and product
// under the environment's key.
void sign(CHttpClient& client, const InstallState& state) {
  const SecretText key(state.testEnvironment
                           ? profile::kProductApiKeyTest
                           : profile::kProductApiKeyProduction);
  client.addSignature(kInstallerVersion, state.productId, key.str());
}

}  // namespace

std::string productInfoUrl(bool testEnvironment) {
  return testEnvironment
             ? settings::resolveServer(profile::kProductInfoUrlTest)
             : settings::resolveServer(profile::kProductInfoUrlProduction);
}

std::string installReportUrl(bool testEnvironment) {
  return testEnvironment
             ? settings::resolveServer(profile::kInstallReportUrlTest)
             : settings::resolveServer(profile::kInstallReportUrlProduction);
}

void fetchProductInfo(InstallState& state, const Cancellation* cancel) {
  CHttpClient client;
  client.setCancellation(cancel);
  const std::string url = productInfoUrl(state.testEnvironment);
  client.reset(url.c_str());
  client.addHeader(kContentTypeLine.str());
  sign(client, state);
  if (!client.post(kProductInfoBody.str()))
    return;
  const std::string body = client.responseBody();
  logLine(kResponseLogFormat, body.c_str());
  (void)parseProductInfo(state, body);
}

bool parseProductInfo(InstallState& state, const std::string& body) {
  Json::Value root;
  int64_t code = 0;
  if (!parseJsonDocument(body, &root) ||
      !readJsonInteger(root, kCodeMember.reveal().c_str(), &code) ||
      code != kSuccessCode) {
    return false;
  }
  const Json::Value data =
      static_cast<const Json::Value&>(root)[kDataField.reveal().c_str()];
  std::string displayName, assetBaseName;
  if (!readJsonText(data, kDisplayNameField.reveal().c_str(), &displayName) ||
      !readJsonText(data, kAssetBaseNameField.reveal().c_str(),
                    &assetBaseName)) {
    return false;
  }
  state.displayName = utf8ToAnsi(displayName);
  state.assetBaseName = utf8ToAnsi(assetBaseName);
  return true;
}

bool getMacAddress(std::string* mac) {
  unsigned char node[6] = {0};
  // Without an adapter the node is made up; it is sent all the same.
  (void)platform::sequentialUuidNode(node);
  *mac = formatText(kMacFormat, node[0], node[1], node[2], node[3], node[4],
                    node[5]);
  return true;
}

std::string installReportBody(const std::string& productId,
                              const std::string& mac) {
  Json::Value report(Json::objectValue);
  report[kActionMember.reveal().c_str()] = kInstalledAction;
  Json::Value& data = report[kDataField.reveal().c_str()];
  data[kProductIdField.reveal().c_str()] = ansiToUtf8(productId);
  data[kMacMember.reveal().c_str()] = mac;
  Json::StyledWriter writer;
  return writer.write(report);
}

void sendInstallReport(const InstallState& state,
                       uint64_t progressBytes,
                       uint64_t totalBytes,
                       const FinishEventSender& sendFinishEvent,
                       const Cancellation* cancel) {
  if (sendFinishEvent)
    sendFinishEvent(progressBytes, totalBytes);
  // A stopped run reports nothing more (and looks up no adapter for it).
  if (isCancelled(cancel))
    return;
  CHttpClient client;
  client.setCancellation(cancel);
  const std::string url = installReportUrl(state.testEnvironment);
  client.reset(url.c_str());
  sign(client, state);
  client.addHeader(kContentTypeLine.str());
  std::string mac;
  (void)getMacAddress(&mac);
  (void)client.post(installReportBody(state.productId, mac));
}

void sendInstallReport(const InstallState& state,
                       uint64_t progressBytes,
                       uint64_t totalBytes,
                       const Cancellation* cancel) {
  sendInstallReport(state, progressBytes, totalBytes, reportInstallFinished,
                    cancel);
}

}  // namespace korvel
