#include "platform/private_folder.h"

#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>

#include <vector>

#include "platform/scoped_handle_win.h"

namespace korvel {
namespace platform {

namespace {

// Names tried before giving up: each one taken already means someone made
// it, which random names make unlikely; a few more cannot hurt.
constexpr int kAttempts = 16;
constexpr int kRandomBytes = 8;

// The running user's security identifier as text ("S-1-5-21-..."); empty
// when the process token cannot be read.
std::string currentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return std::string();
  const ScopedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0)
    return std::string();
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size,
                           &size)) {
    return std::string();
  }
  char* text = nullptr;
  if (!ConvertSidToStringSidA(
          reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return std::string();
  }
  const ScopedLocalMemory owner(text);
  return text;
}

// Random letters for a folder name; empty when the system's generator
// fails.
std::string randomLetters() {
  unsigned char bytes[kRandomBytes];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof(bytes),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return std::string();
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string letters;
  for (unsigned char byte : bytes) {
    letters += kDigits[byte >> 4];
    letters += kDigits[byte & 15];
  }
  return letters;
}

}  // namespace

std::string createPrivateFolder(const std::string& parent,
                                const std::string& prefix) {
  const std::string user = currentUserSid();
  if (user.empty())
    return std::string();
  // Protected ("P"): nothing comes from the parent, whose list (the
  // temporary folder's) may let others in. Full control for SYSTEM, the
  // administrators and the user, on the folder and everything made in it.
  const std::string access =
      "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + ")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          access.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return std::string();
  }
  const ScopedLocalMemory descriptorOwner(descriptor);
  SECURITY_ATTRIBUTES attributes{
      static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), descriptor, FALSE};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string letters = randomLetters();
    if (letters.empty())
      return std::string();
    const std::string path = parent + prefix + letters;
    // CreateDirectory fails on any existing entry of that name (a folder, a
    // file, a link): what it makes is new.
    if (CreateDirectoryA(path.c_str(), &attributes))
      return path + "\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return std::string();
  }
  return std::string();
}

}  // namespace platform
}  // namespace korvel
