#include "install/setup_dictionary.h"

#include <cstdint>

#include "common/build_settings.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/http_client.h"
#include "install/json_fields.h"
#include "install/secret_text.h"

namespace korvel {

namespace {

constexpr auto kDictionaryPath =
    KORVEL_SCRAMBLE("/api/stock/public/stock/dict/get");
constexpr auto kContentTypeLine =
    KORVEL_SCRAMBLE("Content-Type:application/json");
// The signature of the dictionary request names neither this installer's
// version nor its product id: the service knows installers by these two.
constexpr auto kSignatureVersion = KORVEL_SCRAMBLE("2023.03.23.01");
constexpr auto kSignatureAppName = KORVEL_SCRAMBLE("korvel");
constexpr auto kRequestBody = KORVEL_SCRAMBLE("{}");

constexpr auto kCodeMember = KORVEL_SCRAMBLE("code");
constexpr auto kDataMember = KORVEL_SCRAMBLE("data");
constexpr auto kTypeMember = KORVEL_SCRAMBLE("dictType");
constexpr auto kNameMember = KORVEL_SCRAMBLE("dictName");
constexpr auto kValueMember = KORVEL_SCRAMBLE("dictValue");
constexpr auto kAutoAgreeType = KORVEL_SCRAMBLE("setupconfig");
constexpr auto kAutoAgreeName = KORVEL_SCRAMBLE("autoAgreeProtocol");

constexpr int64_t kSuccessCode = 200;

static_assert(profile::kDictionarySigningKeyProduction.size() == 32 &&
                  profile::kDictionarySigningKeyTest.size() == 32,
              "the dictionary keys are 32 hexadecimal digits");

}  // namespace

std::string setupDictionaryUrl(bool testEnvironment) {
  const std::string server =
      testEnvironment ? settings::resolveServer(profile::kApiServerTest)
                      : settings::resolveServer(profile::kApiServerProduction);
  return server + kDictionaryPath.str();
}

void fetchSetupDictionary(InstallState& state, const Cancellation* cancel) {
  CHttpClient client;
  client.setCancellation(cancel);
  const std::string url = setupDictionaryUrl(state.testEnvironment);
  client.reset(url.c_str());
  client.addHeader(kContentTypeLine.str());
  {
    const SecretText key(state.testEnvironment
                             ? profile::kDictionarySigningKeyTest
                             : profile::kDictionarySigningKeyProduction);
    client.addSignature(kSignatureVersion.str(), kSignatureAppName.str(),
                        key.str());
  }
  if (client.post(kRequestBody.str()))
    parseSetupDictionary(state, client.responseBody());
}

void parseSetupDictionary(InstallState& state, const std::string& body) {
  Json::Value root;
  int64_t code = 0;
  if (!parseJsonDocument(body, &root) ||
      !readJsonInteger(root, kCodeMember.reveal().c_str(), &code) ||
      code != kSuccessCode) {
    return;
  }
  // A missing "data" reads as null, which is no array: nothing to scan.
  const Json::Value& data =
      static_cast<const Json::Value&>(root)[kDataMember.reveal().c_str()];
  if (!data.isArray())
    return;
  // The dictionary is UTF-8; the product id is compared in that form.
  const std::string needle = "\"" + ansiToUtf8(state.productId) + "\"";
  for (const Json::Value& entry : data) {
    if (!entry.isObject())
      return;
    std::string type, name, value;
    if (!readJsonText(entry, kTypeMember.reveal().c_str(), &type) ||
        !readJsonText(entry, kNameMember.reveal().c_str(), &name) ||
        !readJsonText(entry, kValueMember.reveal().c_str(), &value)) {
      return;
    }
    if (type == kAutoAgreeType.str() && name == kAutoAgreeName.str()) {
      if (value.find(needle) != std::string::npos)
        state.autoAgree = true;
      // Only the first matching entry counts.
      return;
    }
  }
}

}  // namespace korvel
