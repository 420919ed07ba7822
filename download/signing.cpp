/*
 * Decides whether a document was signed by one of a given set of Ed25519 keys, and supplies the
 * SHA-256, hex and UTC time conversions around that. Keys arrive as Base64 text and become binary
 * keys with an id. verifySignature splits a signature text into lines, finds the key by the id
 * inside it, and checks the document's signature, then the one over the trusted comment. Only
 * after both hold is the comment parsed and its kind and expiry judged. Results are returned by
 * value; the only state shared between calls is libsodium's one-time initialization.
 */
#include "download/signing.h"

#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/build_settings.h"
#include "download/signing_internal.h"

namespace korvel {

using signing_internal::decodeBase64;
using signing_internal::keyLine;
using signing_internal::kHashedAlgorithm;
using signing_internal::kLegacyAlgorithm;
using signing_internal::kPublicKeyBytes;
using signing_internal::kSignatureLineBytes;
using signing_internal::kTrustedPrefix;
using signing_internal::kUntrustedPrefix;
using signing_internal::setError;
using signing_internal::sodiumReady;

namespace {

// Sha256 reaches its buffer through reinterpret_cast, so without this check the compiler would
// accept a state that overruns it.
static_assert(sizeof(crypto_hash_sha256_state) <= 128,
              "Sha256 keeps libsodium's state in 128 bytes");

// A signature file is a few lines; anything much larger is not one.
constexpr size_t kSignatureTextLimit = 16384;
// The last second with a four-digit year. utcTimeText clamps to it, so its output keeps the 20
// characters readUtcTime demands.
const int64_t kLatestTime = 253402300799;  // 9999-12-31T23:59:59Z

std::string hex(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

// The lines of `text`, each without its "\n" or "\r\n".
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // With no further newline, end is npos and substr takes the rest. "a\n" gives one line, not a
    // second empty one, while "a\n\nb" gives three. The views point into the caller's text and
    // must not outlive it.
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (H. Hinnant's algorithms, for years from 0 up).
int64_t daysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day comes last, where it shifts no other month.
  year -= month <= 2;
  const int64_t era = year / 400;
  const int64_t yearOfEra = year - era * 400;
  // March becomes month 0 and February month 11; (153 * m + 2) / 5 is the number of days before
  // month m, for example 31 for April (m = 1) and 61 for May (m = 2).
  const int64_t dayOfYear =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era is 400 years, or 146097 days. For 1970-01-01 the year is 1969, era 4, year of era 369
  // and day of year 306, so day of era is 135080; 584388 + 135080 - 719468 gives 0.
  return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear =
      dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of daysFromCivil: day of year 30 gives 152 / 153 = 0, still March,
  // and 31 gives 157 / 153 = 1, which is April 1.
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yearOfEra + era * 400 + (*month <= 2);
}

// Reads exactly `count` decimal digits at `text[at]`.
bool digits(std::string_view text, size_t at, size_t count, int* value) {
  *value = 0;
  // There is no bounds check: the caller must have made sure that at + count lies within the text,
  // as readUtcTime does by its length test.
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

bool isKindCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

namespace signing_internal {

bool sodiumReady() {
  // sodium_init returns 1 when the library was already initialized, so only a negative result is a
  // failure. The static makes it run once, even with several threads calling.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Succeeds only when the whole text is padded standard Base64 for exactly `size` bytes. No
// characters are skipped, so a stray blank fails. On failure `out` may be partly written.
bool decodeBase64(std::string_view text, unsigned char* out, size_t size) {
  size_t decoded = 0;
  return !text.empty() &&
         sodium_base642bin(out, size, text.data(), text.size(), nullptr,
                           &decoded, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         decoded == size;
}

void setError(std::string* error, const std::string& text) {
  if (error != nullptr)
    *error = text;
}

// Takes either a bare key or a key file with its untrusted comment line first. Anything else
// yields an empty view, which decodeBase64 refuses, so callers need no check of their own.
std::string_view keyLine(std::string_view text) {
  std::vector<std::string_view> lines = linesOf(text);
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  if (lines.size() == 1)
    return lines[0];
  if (lines.size() == 2 &&
      lines[0].substr(0, kUntrustedPrefix.size()) == kUntrustedPrefix) {
    return lines[1];
  }
  return std::string_view();
}

}  // namespace signing_internal

std::string sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.finishHex();
}

Sha256::Sha256() {
  sodiumReady();
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void Sha256::update(const void* data, size_t size) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                            static_cast<const unsigned char*>(data), size);
}

std::string Sha256::finishHex() {
  auto* state = reinterpret_cast<crypto_hash_sha256_state*>(state_);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(state, digest);
  // Starting the state again lets the object hash new data; calling finishHex twice in a row gives
  // the digest of no bytes the second time.
  crypto_hash_sha256_init(state);
  return hex(digest, sizeof digest);
}

// Capital letters are refused, so an accepted digest can be compared as plain text with what
// finishHex returns.
bool isSha256Hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string keyIdText(const KeyId& id) {
  unsigned char reversed[8];
  // The id is stored lowest byte first and shown as a number, highest first: bytes 01 02 03 04 05
  // 06 07 08 read "0807060504030201".
  std::reverse_copy(id.begin(), id.end(), reversed);
  std::string text = hex(reversed, sizeof reversed);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' ? c - 'a' + 'A' : c; });
  return text;
}

std::optional<PublicKey> readPublicKey(std::string_view text,
                                       std::string* error) {
  sodiumReady();
  unsigned char bytes[kPublicKeyBytes];
  if (!decodeBase64(keyLine(text), bytes, sizeof bytes)) {
    setError(error, "not a minisign public key");
    return std::nullopt;
  }
  // A key must carry the legacy mark even if it verifies hashed signatures; the choice between the
  // two forms is made by the signature's own mark in verifySignature.
  if (std::memcmp(bytes, kLegacyAlgorithm, 2) != 0) {
    setError(error, "not an Ed25519 public key");
    return std::nullopt;
  }
  PublicKey key;
  std::memcpy(key.id.data(), bytes + 2, key.id.size());
  // The key follows 2 bytes of algorithm and 8 of id, hence offset 10.
  std::memcpy(key.key.data(), bytes + 10, key.key.size());
  return key;
}

std::string utcTimeText(int64_t unixSeconds) {
  // Times before 1970 become 1970-01-01T00:00:00Z, which also keeps civilFromDays to days from 0
  // up. As an example, 90061 is day 1 plus 3661 seconds, so 1970-01-02T01:01:01Z.
  const int64_t seconds = std::clamp<int64_t>(unixSeconds, 0, kLatestTime);
  int64_t year = 0;
  int month = 0, day = 0;
  civilFromDays(seconds / 86400, &year, &month, &day);
  const int64_t inDay = seconds % 86400;
  char text[80];
  std::snprintf(
      text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ",
      static_cast<int>(year), month, day, static_cast<int>(inDay / 3600),
      static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
  return text;
}

std::optional<int64_t> readUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' ||
      text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, &year) || !digits(text, 5, 2, &month) ||
      !digits(text, 8, 2, &day) || !digits(text, 11, 2, &hour) ||
      !digits(text, 14, 2, &minute) || !digits(text, 17, 2, &second)) {
    return std::nullopt;
  }
  static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30,
                                     31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested before it indexes the table, so the order of these conditions matters. A
  // leap second (60) is refused, and the 1970 limit keeps the result from being negative.
  if (year < 1970 || month < 1 || month > 12 || day < 1 ||
      day > kDaysInMonth[month - 1] + (month == 2 && leap) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
         second;
}

std::optional<TrustedComment> readTrustedComment(std::string_view text) {
  constexpr std::string_view kSerial = " serial=";
  constexpr std::string_view kExpires = " expires=";
  TrustedComment comment;
  const size_t kindEnd = text.find(' ');
  // The npos test has to come before begin() + kindEnd is formed. A kind is 1 to 64 characters,
  // none of them a space, so the first space ends it.
  if (kindEnd == 0 || kindEnd == std::string_view::npos || kindEnd > 64 ||
      !std::all_of(text.begin(), text.begin() + kindEnd, isKindCharacter)) {
    return std::nullopt;
  }
  comment.kind = std::string(text.substr(0, kindEnd));
  text.remove_prefix(kindEnd);
  if (text.substr(0, kSerial.size()) != kSerial)
    return std::nullopt;
  text.remove_prefix(kSerial.size());
  size_t serialDigits = 0;
  while (serialDigits < text.size() && text[serialDigits] >= '0' &&
         text[serialDigits] <= '9') {
    const uint64_t digit = static_cast<uint64_t>(text[serialDigits] - '0');
    // Tests before multiplying, so the serial cannot wrap. 18446744073709551615 still passes, but
    // with a last digit of 6 the limit drops to 1844674407370955160 and the number is refused.
    if (comment.serial > (UINT64_MAX - digit) / 10)
      return std::nullopt;
    comment.serial = comment.serial * 10 + digit;
    ++serialDigits;
  }
  // One text per serial: no leading zeros (a replayed comment cannot pass
  // for a new one by its spelling).
  if (serialDigits == 0 || (serialDigits > 1 && text[0] == '0'))
    return std::nullopt;
  text.remove_prefix(serialDigits);
  if (text.substr(0, kExpires.size()) != kExpires)
    return std::nullopt;
  text.remove_prefix(kExpires.size());
  // readUtcTime wants exactly 20 characters, so anything after the time makes the whole comment
  // invalid.
  const std::optional<int64_t> expires = readUtcTime(text);
  if (!expires)
    return std::nullopt;
  comment.expires = *expires;
  return comment;
}

// The counterpart of readTrustedComment. The kind is written unchecked and the expiry is clamped
// by utcTimeText, so a value outside those limits does not read back as it was.
std::string writeTrustedComment(const TrustedComment& comment) {
  return comment.kind + " serial=" + std::to_string(comment.serial) +
         " expires=" + utcTimeText(comment.expires);
}

std::string failureText(SignatureFailure failure) {
  switch (failure) {
    case SignatureFailure::kNone:
      return "signature verified";
    case SignatureFailure::kMissing:
      return "signature missing";
    case SignatureFailure::kMalformed:
      return "signature file malformed";
    case SignatureFailure::kUnknownKey:
      return "signed by an unknown key";
    case SignatureFailure::kBadSignature:
      return "signature does not verify";
    case SignatureFailure::kWrongKind:
      return "signature of another document kind";
    case SignatureFailure::kExpired:
      return "signature expired";
  }
  // Reached only by a value outside the enumerators; having no default case lets the compiler warn
  // when a new one lacks its text.
  return "signature refused";
}

SignatureCheck verifySignature(std::string_view document,
                               std::string_view signatureText,
                               const std::vector<PublicKey>& keys,
                               std::string_view kind,
                               int64_t now) {
  sodiumReady();
  SignatureCheck check;
  if (signatureText.empty())
    return check;
  // The failure is set ahead of each stage, so that any early return below reports the stage it
  // stopped in. Keep that order when adding a check.
  check.failure = SignatureFailure::kMalformed;
  if (signatureText.size() > kSignatureTextLimit)
    return check;
  const std::vector<std::string_view> lines = linesOf(signatureText);
  unsigned char signature[kSignatureLineBytes];
  unsigned char globalSignature[crypto_sign_BYTES];
  if (lines.size() < 4 ||
      lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      !decodeBase64(lines[1], signature, sizeof signature) ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix ||
      !decodeBase64(lines[3], globalSignature, sizeof globalSignature) ||
      !std::all_of(lines.begin() + 4, lines.end(),
                   [](std::string_view line) { return line.empty(); })) {
    return check;
  }
  const bool hashed = std::memcmp(signature, kHashedAlgorithm, 2) == 0;
  if (!hashed && std::memcmp(signature, kLegacyAlgorithm, 2) != 0)
    return check;
  KeyId id;
  std::memcpy(id.data(), signature + 2, id.size());
  // Filled in before the key lookup, so a caller can name the key even when it is unknown. The id
  // only selects a key; the signature must still verify with it.
  check.keyId = keyIdText(id);
  const auto key = std::find_if(keys.begin(), keys.end(),
                                [&](const PublicKey& k) { return k.id == id; });
  if (key == keys.end()) {
    check.failure = SignatureFailure::kUnknownKey;
    return check;
  }

  check.failure = SignatureFailure::kBadSignature;
  const unsigned char* edSignature = signature + 10;
  if (hashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // The hashed form signs the document's unkeyed 64-byte BLAKE2b digest, not the document, so
    // the digest length must stay the one the signer used.
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(document.data()),
                       document.size(), nullptr, 0);
    if (crypto_sign_verify_detached(edSignature, digest, sizeof digest,
                                    key->key.data()) != 0) {
      return check;
    }
  } else if (crypto_sign_verify_detached(
                 edSignature,
                 reinterpret_cast<const unsigned char*>(document.data()),
                 document.size(), key->key.data()) != 0) {
    return check;
  }
  // The global signature covers the signature and the trusted comment, so
  // neither can be taken from another signature file.
  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  // Built with an explicit length, since the raw signature may contain zero bytes. The comment is
  // added without its prefix, exactly as it was signed.
  std::string signedComment(reinterpret_cast<const char*>(edSignature),
                            crypto_sign_BYTES);
  signedComment.append(trusted.data(), trusted.size());
  if (crypto_sign_verify_detached(
          globalSignature,
          reinterpret_cast<const unsigned char*>(signedComment.data()),
          signedComment.size(), key->key.data()) != 0) {
    return check;
  }

  const std::optional<TrustedComment> comment = readTrustedComment(trusted);
  if (!comment) {
    check.failure = SignatureFailure::kMalformed;
    return check;
  }
  // The comment is handed back even when the kind is wrong or the time is over, so callers must
  // look at the failure before using it. The serial is returned but not compared with anything
  // here.
  check.comment = *comment;
  // A wrong kind is reported ahead of an expiry. The expiry second itself already counts as
  // expired: with expires = 1000, 999 passes and 1000 does not.
  if (comment->kind != kind)
    check.failure = SignatureFailure::kWrongKind;
  else if (now >= comment->expires)
    check.failure = SignatureFailure::kExpired;
  else
    check.failure = SignatureFailure::kNone;
  return check;
}

std::vector<PublicKey> trustedPublicKeys() {
  // One key, or two separated by a space while keys rotate.
  const std::string setting = profile::kSigningPublicKeys.reveal().str();
  std::vector<PublicKey> keys;
  size_t start = 0;
  while (start < setting.size()) {
    size_t end = setting.find(' ', start);
    if (end == std::string::npos)
      end = setting.size();
    // Repeated, leading or trailing spaces give empty pieces, which are skipped. A piece
    // readPublicKey refuses is left out and the others still count; with no keys at all,
    // verifySignature answers kUnknownKey to a well-formed signature.
    if (end > start) {
      if (std::optional<PublicKey> key = readPublicKey(
              std::string_view(setting).substr(start, end - start), nullptr))
        keys.push_back(*key);
    }
    start = end + 1;
  }
  return keys;
}

}  // namespace korvel
