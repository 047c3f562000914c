/*
 * Follows the path from SDDL text to account names: the text is parsed into a descriptor, the
 * explicit entries of its access list give SIDs, and a SID is looked up as a domain and a name.
 * Parsing and SID syntax are checked with tables of accepted and refused texts. The lookup test
 * depends on the machine, as it compares with the user running the tests.
 */
#include "tools/httpsysconfig/Tavik.Win.Security.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace Zeth {
namespace {

// The SIDs of the explicit DACL entries of Sddl; nullopt when the text is refused.
std::optional<std::vector<std::string>> ExplicitSids(const std::string& Sddl) {
  const auto Descriptor = TSecurityDescriptor::FromSddl(Sddl);
  // Text can fail in two ways, by not parsing or by parsing into a descriptor that is not valid.
  // Both end as nullopt, so the table does not tell them apart.
  if (!Descriptor || !Descriptor->IsValid()) return std::nullopt;
  std::vector<std::string> Sids;
  // A missing access list gives the same empty result as one without entries, which is why "" and
  // "D:" both expect an empty list.
  if (Descriptor->Dacl)
    for (const auto& Entry : ExplicitEntries(*Descriptor->Dacl)) Sids.push_back(Entry.Sid);
  return Sids;
}

TEST(WinSecurity, DescriptorsReadFromSddl) {
  using TSids = std::vector<std::string>;
  const struct {
    const char* Sddl;
    std::optional<TSids> Expected;
    const char* Why;
  } Cases[] = {
      {"D:", TSids{}, "an empty access list"},
      {"", TSids{}, "no section at all"},
      {"D:(A;;GX;;;WD)(A;;GX;;;S-1-22-1-1000)(A;;GX;;;LS)(A;;GX;;;NS)",
       TSids{"S-1-1-0", "S-1-22-1-1000", "S-1-5-19", "S-1-5-20"}, "what the tool reserves with, in order"},
      {"O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICIID;0x1200a9;;;BU)S:(AU;SAFA;GA;;;WD)", TSids{"S-1-5-18"},
       "owner, group, flags, an inherited entry left out, an audit list"},
      {"D:(D;;GA;;;AN)(OA;;CR;00299570-246d-11d0-a768-00aa006e0529;;AU)", TSids{"S-1-5-7", "S-1-5-11"},
       "denied and object entries"},
      {"D:(A;;GX;;;XX)", std::nullopt, "unknown alias"},
      {"D:(A;;GX;;WD)", std::nullopt, "an entry with five fields"},
      {"D:(A;;GX;;;WD;x)", std::nullopt, "an entry with seven fields"},
      {"D:(A;;GX;;;WD", std::nullopt, "an unclosed entry"},
      {"D:(A;;QQ;;;WD)", std::nullopt, "unknown right"},
      {"D:(A;XY;GX;;;WD)", std::nullopt, "unknown entry flag"},
      {"D:(A;;GX;;;S-1-x)", std::nullopt, "malformed SID"},
      {"D:(A;;GX;;;WD)junk", std::nullopt, "text after the last entry"},
      {"D:D:", std::nullopt, "a section twice"},
      {"D:(AU;;GX;;;WD)", std::nullopt, "an audit entry in the access list is invalid"},
      {"X:(A;;GX;;;WD)", std::nullopt, "unknown section"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(ExplicitSids(C.Sddl), C.Expected);
  }
  EXPECT_FALSE(TSecurityDescriptor::FromSddl("D:", 2)) << "only revision 1 is known";
  EXPECT_FALSE(TSecurityDescriptor::FromSddl("O:")) << "an owner section without owner";
}

TEST(WinSecurity, SidTextAndAliases) {
  EXPECT_EQ(SidOfAlias("NS"), "S-1-5-20");
  EXPECT_EQ(SidOfAlias("ns"), std::nullopt) << "aliases are upper case";
  // The accepted texts sit on the limits: 281474976710655 is 2^48-1 for the authority, 4294967295
  // is 2^32-1 for a sub-authority, and the last has the maximum of 15 sub-authorities. The refused
  // ones below go one past each limit.
  for (const char* Good :
       {"S-1-5", "S-1-5-21-1-2-3-500", "S-1-281474976710655-4294967295", "S-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1"})
    EXPECT_TRUE(IsValidSidText(Good)) << Good;
  for (const char* Bad : {"S-1-", "S-2-5", "S-1-5-", "S-1--5", "S-1-281474976710656", "S-1-5-4294967296",
                          "S-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1"})
    EXPECT_FALSE(IsValidSidText(Bad)) << Bad;
}

TEST(WinSecurity, AccountsOfWellKnownSidsAndOfThisMachinesUsers) {
  const auto Everyone = LookupAccountSid("S-1-1-0");
  ASSERT_TRUE(Everyone);
  EXPECT_EQ(Everyone->Name, "Everyone");
  EXPECT_EQ(Everyone->Domain, "");
  const auto Local = LookupAccountSid("S-1-5-19");
  ASSERT_TRUE(Local);
  EXPECT_EQ(Local->Domain + "/" + Local->Name, "NT AUTHORITY/LOCAL SERVICE");

  // The expected name comes from the password database, so the test needs an entry there for the
  // effective user.
  const passwd* Me = ::getpwuid(::geteuid());
  ASSERT_NE(Me, nullptr);
  // The user id is the last part of the SID: id 1000 gives S-1-22-1-1000.
  const auto User = LookupAccountSid("S-1-22-1-" + std::to_string(::geteuid()));
  ASSERT_TRUE(User);
  EXPECT_EQ(User->Name, Me->pw_name);
  EXPECT_FALSE(User->Domain.empty()) << "local accounts belong to the machine";

  // A user that does not exist (any more), a domain account and text that is no SID.
  EXPECT_FALSE(LookupAccountSid("S-1-22-1-4000000000"));
  EXPECT_FALSE(LookupAccountSid("S-1-5-21-1-2-3-500"));
  EXPECT_FALSE(LookupAccountSid("S-1-22-1-12x"));
}

}  // namespace
}  // namespace Zeth
