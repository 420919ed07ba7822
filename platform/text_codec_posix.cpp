#include "platform/text_codec.h"

#include <errno.h>
#include <iconv.h>

#include <cstdint>

namespace korvel {
namespace platform {

namespace {

// The code page of the target systems; see the header.
constexpr char kAnsiCodePage[] = "CP936";
constexpr char kWideEncoding[] = "WCHAR_T";
constexpr wchar_t kReplacement = 0xFFFD;
// What Windows gives for bytes that are not valid in the ANSI code page.
constexpr wchar_t kAnsiDefault = L'?';

// Runs iconv over the whole input. `onInvalid(out, bytesLeft, truncated)` is
// called when the input at the current position cannot be converted
// (`truncated`: it ends inside a sequence); it appends a substitute to the
// output and returns how many input bytes to skip.
template <typename Out, typename OnInvalid>
void convert(const char* from,
             const char* to,
             const char* input,
             size_t inputBytes,
             Out& out,
             OnInvalid onInvalid) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return;
  using Unit = typename Out::value_type;
  char* in = const_cast<char*>(input);
  size_t inLeft = inputBytes;
  Unit buffer[256];
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof(buffer);
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, (sizeof(buffer) - outLeft) / sizeof(Unit));
    if (rc != static_cast<size_t>(-1))
      continue;
    if (errno == E2BIG)
      continue;
    // EILSEQ or EINVAL (a truncated sequence at the end).
    size_t skip = onInvalid(out, inLeft, errno == EINVAL);
    if (skip > inLeft)
      skip = inLeft;
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
}

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::wstring utf8ToWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
      if (c == 0xE0)
        lo = 0xA0;  // no overlong forms
      if (c == 0xED)
        hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
      if (c == 0xF0)
        lo = 0x90;  // no overlong forms
      if (c == 0xF4)
        hi = 0x8F;  // nothing past U+10FFFF
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // A continuation byte outside the lead byte's range (an overlong form,
    // a surrogate, a value past U+10FFFF) makes the pair one U+FFFD, as
    // Windows does; the bytes after it are then strays.
    if (i + 1 < n && isContinuation(s[i + 1]) &&
        (s[i + 1] < lo || s[i + 1] > hi)) {
      out.push_back(kReplacement);
      i += 2;
      continue;
    }
    // Take as many continuation bytes as the sequence allows; a sequence cut
    // short becomes one U+FFFD for the bytes it had.
    size_t j = 1;
    for (; j < length && i + j < n; ++j) {
      const unsigned char t = s[i + j];
      if (!isContinuation(t))
        break;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (j < length) {
      out.push_back(kReplacement);
      i += j;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += length;
  }
  return out;
}

std::string wideToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    uint32_t cp = static_cast<uint32_t>(w);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      cp = kReplacement;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string wideToAnsi(std::wstring_view wide) {
  std::string out;
  convert(kWideEncoding, kAnsiCodePage,
          reinterpret_cast<const char*>(wide.data()),
          wide.size() * sizeof(wchar_t), out,
          [&wide](std::string& o, size_t left, bool) {
            // Windows converts from UTF-16, where a character past U+FFFF
            // is two units and so becomes two default characters.
            const wchar_t c = wide[wide.size() - left / sizeof(wchar_t)];
            o.append(static_cast<uint32_t>(c) > 0xFFFF ? "??" : "?");
            return sizeof(wchar_t);
          });
  return out;
}

std::wstring ansiToWide(const char* text, size_t length) {
  std::wstring out;
  if (text == nullptr)
    return out;
  convert(kAnsiCodePage, kWideEncoding, text, length, out,
          [](std::wstring& o, size_t left, bool truncated) {
            o.push_back(kAnsiDefault);
            // A cut-off double-byte character at the end is one character.
            return truncated ? left : size_t{1};
          });
  return out;
}

}  // namespace platform
}  // namespace korvel
