// Transport encoding of analytics request bodies: one gzip stream (zlib,
// level 9, 15-bit window with the gzip wrapper, memory level 8, default
// strategy) wrapped in standard Base64.

#ifndef TELEMETRY_RECORD_CODEC_H_
#define TELEMETRY_RECORD_CODEC_H_

#include <string>

namespace korvel {
namespace analytics {

// Compresses `text` into one gzip stream in `*compressed`. On failure returns
// false, leaves `*compressed` empty and puts the diagnostic line (without a
// line end) in `*failure`: "deflateInit2 failed while compressing." when the
// compressor cannot start, otherwise "Exception during zlib compression: ("
// code ") " message.
bool gzipCompress(const std::string& text,
                  std::string* compressed,
                  std::string* failure);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(const std::string& bytes);

}  // namespace analytics
}  // namespace korvel

#endif  // TELEMETRY_RECORD_CODEC_H_
