// SDDL reading and account look-up.
#include "tools/httpsysconfig/Tavik.Win.Security.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "platform/Sys.Text.h"

namespace Zeth {
namespace {

// Reads SDDL text into a security descriptor and turns SID text into account names. FromSddl walks
// the text from left to right and gives each section to TrusteeToken or ParseAcl; the position
// moves past what was consumed, and the next section must start right there. ParseAcl cuts out the
// entries and ParseEntry checks their fields. Parsing is strict: the first piece that does not fit
// makes the whole result nullopt, so no half-read descriptor gets out. LookupAccountSid works
// apart from this, using the fixed account table first and then the machine's user and group
// databases.
struct TWellKnown {
  std::string_view Alias;  // empty: no SDDL alias
  std::string_view Sid;
  std::string_view Name;
  std::string_view Domain;
};

// Read in two directions: SidOfAlias goes from alias to SID, LookupAccountSid from SID to name and
// domain. Both compare exact text and take the first match, so a new row must not repeat an alias
// or a SID.
constexpr TWellKnown WellKnownAccounts[] = {
    {"WD", "S-1-1-0", "Everyone", ""},
    {"CO", "S-1-3-0", "CREATOR OWNER", ""},
    {"CG", "S-1-3-1", "CREATOR GROUP", ""},
    {"NU", "S-1-5-2", "NETWORK", "NT AUTHORITY"},
    {"IU", "S-1-5-4", "INTERACTIVE", "NT AUTHORITY"},
    {"SU", "S-1-5-6", "SERVICE", "NT AUTHORITY"},
    {"AN", "S-1-5-7", "ANONYMOUS LOGON", "NT AUTHORITY"},
    {"PS", "S-1-5-10", "SELF", "NT AUTHORITY"},
    {"AU", "S-1-5-11", "Authenticated Users", "NT AUTHORITY"},
    {"SY", "S-1-5-18", "SYSTEM", "NT AUTHORITY"},
    {"LS", "S-1-5-19", "LOCAL SERVICE", "NT AUTHORITY"},
    {"NS", "S-1-5-20", "NETWORK SERVICE", "NT AUTHORITY"},
    {"BA", "S-1-5-32-544", "Administrators", "BUILTIN"},
    {"BU", "S-1-5-32-545", "Users", "BUILTIN"},
    {"BG", "S-1-5-32-546", "Guests", "BUILTIN"},
    {"BO", "S-1-5-32-551", "Backup Operators", "BUILTIN"},
    {"RD", "S-1-5-32-555", "Remote Desktop Users", "BUILTIN"},
};

// ParseEntry accepts the types of this list and the next in either kind of section; IsValid uses
// the two lists to check that an entry sits in the right one.
constexpr std::string_view DaclEntryTypes[] = {"A", "D", "OA", "OD"};
constexpr std::string_view SaclEntryTypes[] = {"AU", "AL", "OU", "OL", "ML"};
constexpr std::string_view EntryFlags[] = {"CI", "OI", "NP", "IO", "ID", "SA", "FA", "TP", "CR"};
constexpr std::string_view Rights[] = {"GA", "GR", "GW", "GX", "RC", "SD", "WD", "WO", "RP", "WP",
                                       "CC", "DC", "LC", "SW", "LO", "DT", "CR", "FA", "FR", "FW",
                                       "FX", "KA", "KR", "KW", "KX", "NR", "NW", "NX"};
// ParseAcl matches these as prefixes of the remaining flag text. None is the beginning of another,
// so their order does not matter; a new flag must keep that true or stand before its shorter
// relative.
constexpr std::string_view AclFlags[] = {"NO_ACCESS_CONTROL", "AI", "AR", "P"};

template <std::size_t N>
bool OneOf(std::string_view Text, const std::string_view (&Set)[N]) noexcept {
  return std::find(std::begin(Set), std::end(Set), Text) != std::end(Set);
}

// Text made only of two-letter codes of Set ("" included).
template <std::size_t N>
bool CodesOf(std::string_view Text, const std::string_view (&Set)[N]) noexcept {
  // Refusing odd lengths first means the loop sees full pairs: "CIOI" is tested as "CI" and "OI".
  if (Text.size() % 2 != 0) return false;
  for (std::size_t I = 0; I < Text.size(); I += 2)
    if (!OneOf(Text.substr(I, 2), Set)) return false;
  return true;
}

bool IsHexDigit(char C) noexcept { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

// Rights are either a hexadecimal mask or a run of two-letter codes. The limit of 10 characters is
// "0x" plus eight digits, a 32-bit mask. A bare "0x" falls through to the codes and fails there,
// and empty text is refused, although empty flags are allowed.
bool IsRightsText(std::string_view Text) noexcept {
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X'))
    return Text.size() <= 10 && std::all_of(Text.begin() + 2, Text.end(), IsHexDigit);
  return !Text.empty() && CodesOf(Text, Rights);
}

// The 36 characters are 32 digits and four dashes, in groups of 8, 4, 4, 4 and 12; braces are not
// accepted.
bool IsGuidTextOrEmpty(std::string_view Text) noexcept {
  if (Text.empty()) return true;
  if (Text.size() != 36) return false;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const bool Dash = I == 8 || I == 13 || I == 18 || I == 23;
    if (Dash ? Text[I] != '-' : !IsHexDigit(Text[I])) return false;
  }
  return true;
}

// A trustee as written: a two-letter alias or SID text; its SID text, or nullopt.
std::optional<std::string> TrusteeSid(std::string_view Text) {
  // SID text is longer than two characters, so the length alone tells an alias from a SID.
  if (Text.size() == 2) return SidOfAlias(Text);
  if (IsValidSidText(Text)) return std::string(Text);
  return std::nullopt;
}

// Takes the text between the parentheses. "A;;GX;;;WD" splits into "A", "", "GX", "", "" and "WD",
// and the trustee is stored as S-1-1-0, not as the alias. Empty fields keep their place, so
// exactly five semicolons are needed.
std::optional<TAccessEntry> ParseEntry(std::string_view Text) {
  std::array<std::string_view, 6> Fields;
  std::size_t Count = 0;
  for (std::size_t Start = 0;;) {
    const std::size_t End = Text.find(';', Start);
    // Tested before the store, so a seventh field cannot be written past the array.
    if (Count == Fields.size()) return std::nullopt;  // more fields than an entry has
    Fields[Count++] = Text.substr(Start, End == std::string_view::npos ? std::string_view::npos : End - Start);
    if (End == std::string_view::npos) break;
    Start = End + 1;
  }
  // Catches entries with too few fields, such as "A;;GX".
  if (Count != Fields.size()) return std::nullopt;
  const auto [Type, Flags, RightsText, ObjectGuid, InheritedGuid, Trustee] = Fields;
  if (!OneOf(Type, DaclEntryTypes) && !OneOf(Type, SaclEntryTypes)) return std::nullopt;
  if (!CodesOf(Flags, EntryFlags) || !IsRightsText(RightsText)) return std::nullopt;
  if (!IsGuidTextOrEmpty(ObjectGuid) || !IsGuidTextOrEmpty(InheritedGuid)) return std::nullopt;
  auto Sid = TrusteeSid(Trustee);
  if (!Sid) return std::nullopt;
  // The fields are views into the caller's text, so the entry takes its own copies.
  TAccessEntry Entry{std::string(Type), std::string(Flags), std::string(RightsText), std::move(*Sid), false};
  // Steps by pairs, which CodesOf has already shown to be complete and known. "ID" marks an entry
  // as inherited, and ExplicitEntries later filters on that.
  for (std::size_t I = 0; I < Flags.size(); I += 2)
    if (Flags.substr(I, 2) == "ID") Entry.Inherited = true;
  return Entry;
}

// The colon is what tells a section letter from the same letter inside flags. The bounds test
// comes first, so the last character of the text cannot start a section.
bool IsSectionStart(std::string_view Text, std::size_t At) noexcept {
  return At + 1 < Text.size() && Text[At + 1] == ':' &&
         (Text[At] == 'O' || Text[At] == 'G' || Text[At] == 'D' || Text[At] == 'S');
}

// The trustee token at At: "S-" and the digits and dashes after it, or a two-letter alias.
std::string_view TrusteeToken(std::string_view Text, std::size_t At) noexcept {
  if (Text.substr(At, 2) == "S-") {
    // Stops at the first character that is neither digit nor dash, which is how a following
    // section is found: in "O:S-1-5-18G:BA" the token is "S-1-5-18" and "G:" remains.
    std::size_t End = At + 2;
    while (End < Text.size() && ((Text[End] >= '0' && Text[End] <= '9') || Text[End] == '-')) ++End;
    return Text.substr(At, End - At);
  }
  // At the end of the text this may be shorter than two characters; TrusteeSid then refuses it.
  return Text.substr(At, 2);
}

// The access list of a "D:" or "S:" section from At: its flags, then "(entry)" groups.
std::optional<std::vector<TAccessEntry>> ParseAcl(std::string_view Text, std::size_t& At) {
  // At stands just behind the section's colon. The flags run to the first "(" or the next section,
  // or else to the end of the text.
  std::size_t FlagsEnd = At;
  while (FlagsEnd < Text.size() && Text[FlagsEnd] != '(' && !IsSectionStart(Text, FlagsEnd)) ++FlagsEnd;
  // Strips one known flag at a time: "PAI" loses "P" and then "AI". Whatever matches no flag makes
  // the list invalid.
  for (std::string_view Flags = Text.substr(At, FlagsEnd - At); !Flags.empty();) {
    const auto Flag = std::find_if(std::begin(AclFlags), std::end(AclFlags),
                                   [&](std::string_view F) { return Flags.substr(0, F.size()) == F; });
    if (Flag == std::end(AclFlags)) return std::nullopt;
    Flags.remove_prefix(Flag->size());
  }
  At = FlagsEnd;
  std::vector<TAccessEntry> Entries;
  while (At < Text.size() && Text[At] == '(') {
    // The first ")" closes the entry, so parentheses cannot be nested. For "(A;;GX;;;WD)" with At
    // at 0, Close is 11 and the ten characters between them go to ParseEntry.
    const std::size_t Close = Text.find(')', At);
    if (Close == std::string_view::npos) return std::nullopt;
    auto Entry = ParseEntry(Text.substr(At + 1, Close - At - 1));
    if (!Entry) return std::nullopt;
    Entries.push_back(std::move(*Entry));
    At = Close + 1;
  }
  // A section without entries returns an empty list, not nullopt, so the descriptor can tell "D:"
  // from having no such section. At now stands on the first character after the list, which
  // FromSddl checks.
  return Entries;
}

// An absent list passes, and so does an empty one.
bool AllOfTypes(const std::optional<std::vector<TAccessEntry>>& Acl, bool Dacl) {
  if (!Acl) return true;
  return std::all_of(Acl->begin(), Acl->end(), [&](const TAccessEntry& E) {
    return Dacl ? OneOf(E.Type, DaclEntryTypes) : OneOf(E.Type, SaclEntryTypes);
  });
}

// "S-1-22-<Kind>-<Id>" -> Id when Sid has exactly that form.
std::optional<std::uint32_t> UnixIdOf(std::string_view Sid, std::string_view Prefix) {
  // Prefix must include its final dash: "S-1-22-1-1000" with "S-1-22-1-" gives 1000. Signs,
  // trailing characters and values above 32 bits are refused by the from_chars checks.
  if (Sid.substr(0, Prefix.size()) != Prefix) return std::nullopt;
  const std::string_view Digits = Sid.substr(Prefix.size());
  std::uint32_t Id = 0;
  const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Id);
  if (Digits.empty() || Error != std::errc() || End != Digits.data() + Digits.size()) return std::nullopt;
  return Id;
}

// Accounts of this machine belong to the machine's domain: its host name up to the first
// dot, in capitals, as the system names local accounts.
std::string MachineDomain() {
  // The array starts zeroed and gethostname gets one byte less, so the name stays terminated even
  // if it is cut short.
  char Host[256] = {};
  if (::gethostname(Host, sizeof(Host) - 1) != 0) return "LOCALHOST";
  std::string_view Name(Host);
  // Without a dot, find returns npos and substr keeps the whole name.
  return Sys::UpperCase(Name.substr(0, Name.find('.')));
}

// The name of a user or group entry of this machine's databases, looked up with the
// re-entrant getpwuid_r / getgrgid_r; nullopt when there is none.
template <class TEntry, class TId, class TLookup>
std::optional<std::string> EntryName(std::uint32_t Id, TLookup Lookup, char* TEntry::*Name) {
  // The strings of the found entry lie in this buffer, so the name has to be copied before the
  // function returns.
  std::vector<char> Buffer(16384);
  TEntry Entry{};
  TEntry* Found = nullptr;
  // These look-ups return 0 with a null Found when the id does not exist, so both the return value
  // and the pointer must be tested.
  if (Lookup(static_cast<TId>(Id), &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found) return std::nullopt;
  return std::string(Found->*Name);
}

// The entry and id types are given explicitly, and the member pointer says which field holds the
// name; GroupName does the same for groups.
std::optional<std::string> UserName(std::uint32_t Uid) {
  return EntryName<passwd, uid_t>(Uid, ::getpwuid_r, &passwd::pw_name);
}

std::optional<std::string> GroupName(std::uint32_t Gid) {
  return EntryName<group, gid_t>(Gid, ::getgrgid_r, &group::gr_name);
}

}  // namespace

// Sections may come in whatever order, but none twice. For "D:(A;;GX;;;WD)" the tag moves At from
// 0 to 2 and ParseAcl moves it to 14, the end of the text. Empty text gives a descriptor with
// nothing set.
std::optional<TSecurityDescriptor> TSecurityDescriptor::FromSddl(std::string_view Sddl, std::uint32_t Revision) {
  if (Revision != SDDL_REVISION_1) return std::nullopt;
  TSecurityDescriptor Result;
  bool Seen[4] = {};  // O, G, D, S
  std::size_t At = 0;
  while (At < Sddl.size()) {
    if (!IsSectionStart(Sddl, At)) return std::nullopt;
    const char Tag = Sddl[At];
    const int Index = Tag == 'O' ? 0 : Tag == 'G' ? 1 : Tag == 'D' ? 2 : 3;
    if (Seen[Index]) return std::nullopt;
    Seen[Index] = true;
    // IsSectionStart has shown that two characters are there, so At stays within the text and the
    // substr calls that follow cannot throw.
    At += 2;
    if (Tag == 'O' || Tag == 'G') {
      const std::string_view Token = TrusteeToken(Sddl, At);
      auto Sid = TrusteeSid(Token);
      if (!Sid) return std::nullopt;
      (Tag == 'O' ? Result.Owner : Result.Group) = std::move(*Sid);
      At += Token.size();
      continue;
    }
    auto Acl = ParseAcl(Sddl, At);
    if (!Acl) return std::nullopt;
    (Tag == 'D' ? Result.Dacl : Result.Sacl) = std::move(*Acl);
  }
  return Result;
}

// Goes further than the parser: "D:(AU;;GA;;;WD)" is read without complaint but fails here,
// because "AU" is a type for the "S:" list. An empty Owner or Group means the part is absent and
// passes.
bool TSecurityDescriptor::IsValid() const {
  return AllOfTypes(Dacl, true) && AllOfTypes(Sacl, false) && (Owner.empty() || IsValidSidText(Owner)) &&
         (Group.empty() || IsValidSidText(Group));
}

// Returns copies in their original order and leaves the given list as it is.
std::vector<TAccessEntry> ExplicitEntries(const std::vector<TAccessEntry>& Acl) {
  std::vector<TAccessEntry> Result;
  std::copy_if(Acl.begin(), Acl.end(), std::back_inserter(Result), [](const TAccessEntry& E) { return !E.Inherited; });
  return Result;
}

std::optional<std::string> SidOfAlias(std::string_view Alias) {
  for (const auto& Account : WellKnownAccounts)
    if (!Account.Alias.empty() && Account.Alias == Alias) return std::string(Account.Sid);
  return std::nullopt;
}

// Accepts revision 1 with decimal numbers: "S-1-5-32-544" holds the authority 5 and the
// sub-authorities 32 and 544. The authority alone, as in "S-1-5", is enough.
bool IsValidSidText(std::string_view Sid) noexcept {
  if (Sid.substr(0, 4) != "S-1-") return false;
  std::size_t Numbers = 0;
  for (std::size_t Start = 4;;) {
    // For the last number find returns npos, and min turns that into the end of the text. A
    // trailing dash leaves an empty number, which is refused below.
    const std::size_t End = std::min(Sid.find('-', Start), Sid.size());
    const std::string_view Number = Sid.substr(Start, End - Start);
    std::uint64_t Value = 0;
    const auto [Last, Error] = std::from_chars(Number.data(), Number.data() + Number.size(), Value);
    if (Number.empty() || Error != std::errc() || Last != Number.data() + Number.size()) return false;
    // The authority is 48 bits wide, every sub-authority 32.
    if (Value > (Numbers == 0 ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull)) return false;
    // Sixteen numbers are the authority and up to fifteen sub-authorities.
    if (++Numbers > 16) return false;
    if (End == Sid.size()) return true;
    Start = End + 1;
  }
}

// The table comes first, so well-known SIDs need no database. "S-1-22-1-" leads to a user id and
// "S-1-22-2-" to a group id; an id without an account ends in nullopt.
std::optional<TAccountName> LookupAccountSid(std::string_view Sid) {
  for (const auto& Account : WellKnownAccounts)
    if (Account.Sid == Sid) return TAccountName{std::string(Account.Name), std::string(Account.Domain)};
  if (const auto Uid = UnixIdOf(Sid, "S-1-22-1-"))
    if (auto Name = UserName(*Uid)) return TAccountName{std::move(*Name), MachineDomain()};
  if (const auto Gid = UnixIdOf(Sid, "S-1-22-2-"))
    if (auto Name = GroupName(*Gid)) return TAccountName{std::move(*Name), MachineDomain()};
  return std::nullopt;
}

}  // namespace Zeth
