/*
 * Works out the server base and puts it into profile texts. Nothing is cached, so each resolution
 * that meets a placeholder looks the override up again.
 */
#include "common/build_settings.h"

#include "common/file_util.h"
#include "common/text.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace korvel {
namespace settings {

namespace {

constexpr char kServerPlaceholder[] = "{server}";

std::string trimmed(std::string text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  // Text of blanks alone becomes empty, which overrideBase and serverBase take as "not given" and
  // move on to the next source.
  if (first == std::string::npos)
    return std::string();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string withoutTrailingSlash(std::string base) {
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

std::string overrideBase() {
  std::string base =
      trimmed(platform::environmentVariable(kServerOverrideVariable));
  if (!base.empty())
    return base;
  std::string text;
  if (!platform::readFile(moduleDir() + kServerOverrideFile, &text))
    return std::string();
  // Without a line break find gives npos and the whole text is taken; with CRLF endings the trim
  // drops the '\r' left behind.
  return trimmed(text.substr(0, text.find('\n')));
}

}  // namespace

std::string serverBase() {
  if (profile::kAllowServerOverride) {
    std::string base = overrideBase();
    if (!base.empty())
      return withoutTrailingSlash(base);
  }
  return withoutTrailingSlash(profile::kServerBase.str());
}

std::string resolveServer(const std::string& text) {
  // Text without the placeholder returns before the environment or the file is read.
  if (text.find(kServerPlaceholder) == std::string::npos)
    return text;
  return replaceAll(text, kServerPlaceholder, serverBase());
}

}  // namespace settings
}  // namespace korvel
