#include "platform/text_codec.h"

#include <windows.h>

#include <climits>

namespace korvel {
namespace platform {

namespace {

std::wstring multiByteToWide(UINT codePage, const char* text, size_t length) {
  if (length == 0 || length > INT_MAX)
    return std::wstring();
  const int n = static_cast<int>(length);
  int needed = MultiByteToWideChar(codePage, 0, text, n, nullptr, 0);
  if (needed <= 0)
    return std::wstring();
  std::wstring out(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(codePage, 0, text, n, &out[0], needed);
  return out;
}

std::string wideToMultiByte(UINT codePage,
                            DWORD flags,
                            std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX)
    return std::string();
  const int n = static_cast<int>(wide.size());
  int needed = WideCharToMultiByte(codePage, flags, wide.data(), n, nullptr, 0,
                                   nullptr, nullptr);
  if (needed <= 0)
    return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), n, &out[0], needed, nullptr,
                      nullptr);
  return out;
}

}  // namespace

std::wstring utf8ToWide(std::string_view utf8) {
  return multiByteToWide(CP_UTF8, utf8.data(), utf8.size());
}

std::string wideToUtf8(std::wstring_view wide) {
  return wideToMultiByte(CP_UTF8, 0, wide);
}

std::string wideToAnsi(std::wstring_view wide) {
  // No best-fit: a character outside the code page becomes the default
  // character instead of a look-alike.
  return wideToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide);
}

std::wstring ansiToWide(const char* text, size_t length) {
  return multiByteToWide(CP_ACP, text, length);
}

}  // namespace platform
}  // namespace korvel
