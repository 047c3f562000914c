// Security descriptors in their SDDL text form and the names of the accounts their entries
// name: what the configuration tool asks of the system's security functions. Descriptors are
// parsed here; accounts are looked up in the well-known accounts of the system and, for the
// Unix-user and Unix-group authorities (S-1-22-1, S-1-22-2), in this machine's user and group
// databases. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Zeth {

inline constexpr std::uint32_t SDDL_REVISION_1 = 1;

// One access control entry.
struct TAccessEntry {
  std::string Type;        // "A" (allowed), "D" (denied), "OA", "OD", "AU", "AL", "OU", "OL", "ML"
  std::string Flags;       // the flag codes as written ("CIOI")
  std::string Rights;      // the right codes or the hexadecimal mask as written ("GX", "0x1f01ff")
  std::string Sid;         // the trustee's SID in its "S-1-..." form (aliases resolved)
  bool Inherited = false;  // the "ID" flag: the entry came from a parent object
};

// A security descriptor read from SDDL text.
struct TSecurityDescriptor {
  std::string Owner;  // SID text, empty when the text names none
  std::string Group;
  std::optional<std::vector<TAccessEntry>> Dacl;  // absent when the text has no "D:" section
  std::optional<std::vector<TAccessEntry>> Sacl;

  // The descriptor of Sddl, read with the given revision (only SDDL_REVISION_1 is known);
  // nullopt for any text that is not a well-formed descriptor (unknown alias, malformed SID
  // or entry, trailing text).
  [[nodiscard]] static std::optional<TSecurityDescriptor> FromSddl(std::string_view Sddl,
                                                                   std::uint32_t Revision = SDDL_REVISION_1);
  // Every section holds what its kind allows: access entries in the DACL, audit and label
  // entries in the SACL.
  [[nodiscard]] bool IsValid() const;
};

// The entries of an access list that were set on the object itself (not inherited), in order.
[[nodiscard]] std::vector<TAccessEntry> ExplicitEntries(const std::vector<TAccessEntry>& Acl);

// "S-1-..." text of an SDDL alias ("WD" -> "S-1-1-0"); nullopt for an unknown alias.
[[nodiscard]] std::optional<std::string> SidOfAlias(std::string_view Alias);
// True for "S-1-<authority>(-<sub-authority>){0,15}" with decimal numbers.
[[nodiscard]] bool IsValidSidText(std::string_view Sid) noexcept;

// The account a SID names on this machine: Name and Domain ("" for accounts of no domain,
// such as Everyone); nullopt when the SID names no known account (a removed user, say).
struct TAccountName {
  std::string Name;
  std::string Domain;
};
[[nodiscard]] std::optional<TAccountName> LookupAccountSid(std::string_view Sid);

}  // namespace Zeth
