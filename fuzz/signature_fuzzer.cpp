// Signature files, trusted comments and public keys as a server (or a
// mirror) could send them. The input is a signature file, optionally
// followed by a NUL byte and the document it is checked over (otherwise a
// fixed document, which the seeds sign with the test key). The check must
// keep what signing.h promises: an accepted signature is one of the build's
// trusted keys, of the asked kind, not yet expired, with a trusted comment
// in exactly our form. The whole input is also read as a trusted comment
// (one that is accepted writes back to the same text) and as a public key
// (one that is accepted writes a key file that reads back to it).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "download/signing.h"
#include "fuzz_support.h"

namespace {

// What the seeds of the corpus sign, and the time they are checked at
// (2030-01-01T00:00:00Z; the seeds expire in 2099).
constexpr char kDocument[] = "korvel signature fuzzer document\n";
constexpr int64_t kNow = 1893456000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  static const std::vector<PublicKey> keys = trustedPublicKeys();
  const std::string input(reinterpret_cast<const char*>(data), size);

  const size_t nul = input.find('\0');
  const std::string signature = input.substr(0, nul);
  const std::string document =
      nul == std::string::npos ? kDocument : input.substr(nul + 1);
  const SignatureCheck check =
      verifySignature(document, signature, keys, kManifestSignatureKind, kNow);
  KORVEL_FUZZ_CHECK(!failureText(check.failure).empty(), "");
  if (signature.empty())
    KORVEL_FUZZ_CHECK(check.failure == SignatureFailure::kMissing, "");
  if (check.failure == SignatureFailure::kNone) {
    KORVEL_FUZZ_CHECK(check.comment.kind == kManifestSignatureKind,
                      check.comment.kind);
    KORVEL_FUZZ_CHECK(check.comment.expires > kNow,
                      std::to_string(check.comment.expires));
    bool trusted = false;
    for (const PublicKey& key : keys)
      trusted = trusted || keyIdText(key.id) == check.keyId;
    KORVEL_FUZZ_CHECK(trusted, check.keyId);
  }
  if (const std::optional<TrustedComment> comment = readTrustedComment(input))
    KORVEL_FUZZ_CHECK(writeTrustedComment(*comment) == input, input);

  if (const std::optional<PublicKey> key = readPublicKey(input, nullptr)) {
    const std::optional<PublicKey> again =
        readPublicKey(writePublicKey(*key), nullptr);
    KORVEL_FUZZ_CHECK(again && again->id == key->id && again->key == key->key,
                      "");
  }
  // Only whether it is encrypted: decrypting takes the cost the file
  // names, which is the publisher's own choice, not outside input.
  isEncryptedSecretKey(input);
  return 0;
}
