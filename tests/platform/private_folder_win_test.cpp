#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <set>
#include <string>
#include <vector>

#include "platform/private_folder.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

std::string sidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text))
    return std::string();
  const std::string result = text;
  LocalFree(text);
  return result;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return std::string();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool read =
      size != 0 &&
      GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  return read ? sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid)
              : std::string();
}

// The folder's access list is its own (nothing inherited from the
// temporary folder) and lets in SYSTEM, the administrators and the user
// only, each for the folder and what is made in it.
TEST(PrivateFolderWinTest, OnlyTheUserSystemAndAdministratorsAreLetIn) {
  test::TempDir parent("private_folder");
  const std::string folder =
      createPrivateFolder(parent.path() + "\\", "korvel_private_");
  ASSERT_FALSE(folder.empty());
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &acl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_NE(acl, nullptr);
  std::set<std::string> allowed;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &entry));
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(
        ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
        OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    allowed.insert(sidText(&ace->SidStart));
  }
  LocalFree(descriptor);
  const std::set<std::string> expected = {"S-1-5-18", "S-1-5-32-544",
                                          currentUserSid()};
  EXPECT_EQ(allowed, expected);
}

}  // namespace
}  // namespace platform
}  // namespace korvel
