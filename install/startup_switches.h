// The two switches that the current user's registry holds for the installer:
// the test environment (test servers, test keys, test analytics project) and
// the debug console that makes the diagnostic lines visible.
//
// Both are values of one key under HKEY_CURRENT_USER, read in the 32-bit
// view: the test environment is on when its value reads "enabled" in any
// letter case; the console opens when its value exists at all.

#ifndef INSTALL_STARTUP_SWITCHES_H_
#define INSTALL_STARTUP_SWITCHES_H_

#include <string>

namespace korvel {

// The key and value names, for tools and tests that set the switches.
std::string startupSwitchesKey();
std::string testEnvironmentValueName();
std::string debugConsoleValueName();

// True only when the test-environment value can be read and equals the
// expected text; any failure gives false.
bool readTestEnvironmentFlag();

// Opens the debug console when the console value can be read, whatever it
// holds, and points standard output and input at it. A failure changes
// nothing.
void openDebugConsole();

}  // namespace korvel

#endif  // INSTALL_STARTUP_SWITCHES_H_
