// Probes that describe the user's machine in every analytics event: the
// Windows version, a file's version from its version resource, and the
// version of the installed Steam client. No probe reports an error; each
// failure ends in a fixed result. Nothing is cached: every event probes anew.

#ifndef TELEMETRY_ENVIRONMENT_PROBES_H_
#define TELEMETRY_ENVIRONMENT_PROBES_H_

#include <string>

namespace korvel {

// "major.minor.build" of the running system (10.0.19045, say), or "Unknown"
// when the system does not tell.
std::string getOsVersion();

// The file version of the file at `path` (ANSI code page) from its version
// resource, as "a.b.c.d"; empty when the file has no readable version
// resource.
std::string getFileVersion(const std::string& path);

// The version of the installed Steam client as "a.b.c.d"; "0.0.0.0" when its
// executable carries no version; "未安装" (UTF-8, "not installed") when no
// registered Steam executable exists.
std::string getSteamVersion();

// The text getSteamVersion returns when no Steam client is found (UTF-8).
std::string steamNotInstalledText();

// The executable path that getSteamVersion takes from a registered open
// command: the command with ASCII letters lowered, from its second character
// (the command starts with a double quote) up to and including the last
// "steam.exe". Empty when the command is empty or names no "steam.exe".
std::string steamExecutableFromCommand(const std::string& command);

}  // namespace korvel

#endif  // TELEMETRY_ENVIRONMENT_PROBES_H_
