#include "common/text.h"

#include <cstdio>

#include "platform/text_codec.h"

namespace korvel {

std::string utf8ToAnsi(const std::string& utf8) {
  return platform::wideToAnsi(platform::utf8ToWide(utf8));
}

std::string ansiToUtf8(const std::string& ansi) {
  return platform::wideToUtf8(platform::ansiToWide(ansi.data(), ansi.size()));
}

std::wstring ansiToWide(const char* text, size_t length) {
  if (text == nullptr)
    return std::wstring();
  return platform::ansiToWide(text, length);
}

std::string printableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char hex[8];
  for (unsigned char byte : text) {
    if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

std::string percentEncoded(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string replaceAll(const std::string& text,
                       const std::string& from,
                       const std::string& to) {
  std::string result = text;
  if (from.empty())
    return result;
  // With `from` inside `to` (past its first character), resuming one
  // character on would find the inserted copy again and again; an empty `to`
  // leaves nothing to step over, and stepping one on would skip a character
  // of the text that follows.
  const bool resumeAfterInsert =
      to.empty() || to.find(from, 1) != std::string::npos;
  size_t pos = result.find(from);
  while (pos != std::string::npos) {
    result.replace(pos, from.size(), to);
    pos = result.find(from, resumeAfterInsert ? pos + to.size() : pos + 1);
  }
  return result;
}

}  // namespace korvel
