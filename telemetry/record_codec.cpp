#include "telemetry/record_codec.h"

#include <cstdint>

#include <zlib.h>

#include "common/scrambled_text.h"

namespace korvel {
namespace analytics {

namespace {

constexpr auto kDeflateInitFailed =
    KORVEL_SCRAMBLE("deflateInit2 failed while compressing.");
constexpr auto kDeflateFailed =
    KORVEL_SCRAMBLE("Exception during zlib compression: (");

constexpr int kCompressionLevel = 9;
constexpr int kGzipWindowBits = 15 + 16;  // 15-bit window, gzip wrapper
constexpr int kMemoryLevel = 8;
constexpr size_t kOutputChunk = 32768;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool gzipCompress(const std::string& text,
                  std::string* compressed,
                  std::string* failure) {
  compressed->clear();
  z_stream stream = {};
  if (deflateInit2(&stream, kCompressionLevel, Z_DEFLATED, kGzipWindowBits,
                   kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    *failure = kDeflateInitFailed.str();
    return false;
  }
  // One pass over the whole input; the output is drained 32 KiB at a time.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  char chunk[kOutputChunk];
  int result = Z_OK;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = static_cast<uInt>(sizeof chunk);
    result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_ERROR)
      break;
    compressed->append(chunk, sizeof chunk - stream.avail_out);
  } while (result == Z_OK);
  if (result != Z_STREAM_END) {
    *failure = kDeflateFailed.str() + std::to_string(result) + ") " +
               (stream.msg != nullptr ? stream.msg : "");
    deflateEnd(&stream);
    compressed->clear();
    return false;
  }
  deflateEnd(&stream);
  return true;
}

std::string base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t triple = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[(triple >> 18) & 0x3F];
    out += kBase64Alphabet[(triple >> 12) & 0x3F];
    out += kBase64Alphabet[(triple >> 6) & 0x3F];
    out += kBase64Alphabet[triple & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t triple = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2)
      triple |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64Alphabet[(triple >> 18) & 0x3F];
    out += kBase64Alphabet[(triple >> 12) & 0x3F];
    out += rest == 2 ? kBase64Alphabet[(triple >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

}  // namespace analytics
}  // namespace korvel
