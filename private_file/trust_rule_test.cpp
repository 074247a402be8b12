// The two trust rules on the security descriptors of folders: what an
// installer's folder under Program Files carries (inherit-only entries, TrustedInstaller)
// passes the installed rule only, and a right to write for anyone else passes neither.
#include "private_file/owner_only.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD got = 0;
  char* text = nullptr;
  std::string sid;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &got) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

constexpr const char* installer = "S-1-5-80-956008885-3418522649-1831038044-1856201460-2271478464";

struct rule_case {
  const char* title;
  std::string owner;    // a string SID, or empty for the user
  std::string entries;  // access entries after the user's own full access
  trust_result owner_only;
  trust_result installed;
};

// The descriptor's check by both rules: the owner, then a protected list of the user's
// full access and the case's entries. Wine keeps no access list that a program sets
// on a file (it shows the Unix owner and mode), so the descriptors are checked in memory.
void check_both(const rule_case& c) {
  std::string sddl = "O:" + (c.owner.empty() ? user_sid() : c.owner) + "D:P(A;OICI;FA;;;" + user_sid() + ")" +
                     c.entries;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
      << sddl;
  EXPECT_EQ(check_descriptor(sd, trust_rule::owner_only), c.owner_only) << c.title;
  EXPECT_EQ(check_descriptor(sd, trust_rule::installed), c.installed) << c.title;
  LocalFree(sd);
}

TEST(TrustRule, InstalledAddsTrustedInstallerAndLooksPastInheritOnlyEntries) {
  ASSERT_FALSE(user_sid().empty());
  const std::string ti = installer;
  const rule_case cases[] = {
      {"the user's alone", "", "", trust_ok, trust_ok},
      {"SYSTEM and Administrators may write", "", "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", trust_ok, trust_ok},
      {"owned by Administrators", "BA", "", trust_ok, trust_ok},
      {"Users may read and run", "", "(A;OICI;0x1200a9;;;BU)", trust_ok, trust_ok},
      {"owned by TrustedInstaller", ti, "(A;OICI;FA;;;" + ti + ")", trust_foreign_owner, trust_ok},
      {"TrustedInstaller may write", "", "(A;OICI;FA;;;" + ti + ")", trust_open_to_others, trust_ok},
      {"CREATOR OWNER, for what is created inside", "", "(A;OICIIO;GA;;;CO)", trust_open_to_others, trust_ok},
      {"Everyone, for what is created inside", "", "(A;OICIIO;FA;;;WD)", trust_open_to_others, trust_ok},
      {"owned by another account", "S-1-5-21-1-2-3-1001", "", trust_foreign_owner, trust_foreign_owner},
      {"owned by another service", "S-1-5-80-1-2-3-4-5", "", trust_foreign_owner, trust_foreign_owner},
      {"Everyone may write", "", "(A;OICI;FA;;;WD)", trust_open_to_others, trust_open_to_others},
      {"Users may delete in it", "", "(A;OICI;0x1200e9;;;BU)", trust_open_to_others, trust_open_to_others},
      {"Users may change its permissions", "", "(A;;0x1600a9;;;BU)", trust_open_to_others, trust_open_to_others},
  };
  for (const rule_case& c : cases) check_both(c);
}

// Through a handle the same check reads what Wine shows: a directory of this user's.
TEST(TrustRule, AHandleOfTheUsersOwnDirectoryPassesBoth) {
  char cwd[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(sizeof cwd, cwd), 0u);
  std::string dir = std::string(cwd) + "\\trust_rule_test_dir";
  RemoveDirectoryA(dir.c_str());
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), owner_only_attributes())) << GetLastError();
  HANDLE h = CreateFileA(dir.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(check_owner_only(h), trust_ok);
  EXPECT_EQ(check_trusted(h, trust_rule::installed), trust_ok);
  CloseHandle(h);
  RemoveDirectoryA(dir.c_str());
}

}  // namespace
