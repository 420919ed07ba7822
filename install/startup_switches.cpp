#include "install/startup_switches.h"

#include "common/registry_values.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "platform/console.h"

namespace korvel {

namespace {

constexpr auto kSwitchesKey = KORVEL_SCRAMBLE("SOFTWARE\\Korvel\\Setup");
constexpr auto kTestEnvironmentValue = KORVEL_SCRAMBLE("TestEnvironment");
constexpr auto kTestEnvironmentOn = KORVEL_SCRAMBLE("enabled");
constexpr auto kDebugConsoleValue = KORVEL_SCRAMBLE("DebugConsole");
constexpr auto kConsoleOutput = KORVEL_SCRAMBLE("CONOUT$");
constexpr auto kConsoleOutputMode = KORVEL_SCRAMBLE("w");
constexpr auto kConsoleInput = KORVEL_SCRAMBLE("CONIN$");
constexpr auto kConsoleInputMode = KORVEL_SCRAMBLE("r");

constexpr uint32_t kValueBufferSize = 260;

}  // namespace

std::string startupSwitchesKey() {
  return kSwitchesKey.str();
}

std::string testEnvironmentValueName() {
  return kTestEnvironmentValue.str();
}

std::string debugConsoleValueName() {
  return kDebugConsoleValue.str();
}

bool readTestEnvironmentFlag() {
  char buffer[kValueBufferSize] = {};
  if (!readRegValue(RegistryHive::kCurrentUser, kSwitchesKey.str(),
                    kTestEnvironmentValue.reveal().c_str(), buffer,
                    sizeof(buffer))) {
    return false;
  }
  return equalsIgnoringAsciiCase(buffer, kTestEnvironmentOn.str());
}

void openDebugConsole() {
  char buffer[kValueBufferSize] = {};
  if (!readRegValue(RegistryHive::kCurrentUser, kSwitchesKey.str(),
                    kDebugConsoleValue.reveal().c_str(), buffer,
                    sizeof(buffer))) {
    return;
  }
  platform::openConsole(
      kConsoleOutput.reveal().c_str(), kConsoleOutputMode.reveal().c_str(),
      kConsoleInput.reveal().c_str(), kConsoleInputMode.reveal().c_str());
}

}  // namespace korvel
