/*
 * Builds the built-in libraries from a constant table and keeps them in a process-wide one.
 * FillLibraryList holds the rows, MakeLibrary turns each into a TLibraryConfig, and
 * RegisterLibrary checks the identifier before TLibraryTable::Add takes ownership. GetLibraries
 * runs this once, on its first call. Dependencies are stored as identifiers, so building a library
 * needs no other one to be registered.
 */
#include "tools/installer/Pelk.Libraries.h"

#include <algorithm>

namespace Pelk {

namespace {

using enum TDelphiVersion;

// The views point at string literals; MakeLibrary copies them into strings, so the rows can go
// after filling.
struct TPackageRow {
  std::string_view Name;
  TPackageType Type;
  TFrameworkType Framework;
  std::string_view Description;
};

struct TLibraryRow {
  std::string_view Id;
  std::string_view DisplayName;  // also the name of its registry key
  std::string_view Version;
  // Support runs from this version to the last one in the enumeration, except am1.
  TDelphiVersion FirstVersion;
  bool TokyoLinux64;
  std::string_view BrowsingPath;
  std::string_view ExtraSearchPath;
  std::string_view WebLibPath;  // "" when not web-enabled
  std::vector<TPackageRow> Packages;
  std::vector<std::string_view> Dependencies;
};

// Platforms per IDE version common to the built-in rows (d2010 and dxe: Win32 only).
constexpr std::uint8_t CommonPlatformBits(TDelphiVersion Version) {
  // Bits follow the order of TDelphiPlatformType, with Win32 as bit 0. For dxe5 the first three
  // tests fail and the fourth gives 0x3F, Win32 through Android. The comparisons depend on
  // TDelphiVersion staying in order.
  if (Version <= dxe) return 0x01;
  if (Version <= dxe3) return 0x07;
  if (Version == dxe4) return 0x1F;
  if (Version <= dxe7) return 0x3F;
  return 0x7F;
}

std::unique_ptr<TLibraryConfig> MakeLibrary(const TLibraryRow& Row) {
  auto Lib = std::make_unique<TLibraryConfig>(std::string(Row.Id));
  Lib->SetDisplayName(std::string(Row.DisplayName));
  Lib->SetInstallRegistryIdent(std::string(Row.DisplayName));
  Lib->SetVersion(TVersion::FromString(Row.Version));
  TDelphiVersions Versions;
  // From d2010, index 3, this visits 3 to 15 and skips am1 at 9, which leaves 12 versions. A
  // version appended to the enumeration is picked up once DelphiVersionCount grows.
  for (std::size_t I = static_cast<std::size_t>(Row.FirstVersion); I < DelphiVersionCount; ++I) {
    const auto Version = static_cast<TDelphiVersion>(I);
    if (Version == am1) continue;
    Versions.Include(Version);
    // 0xFF adds Linux64, the highest bit, to the 0x7F of the versions before; zethdalvet and
    // zethmirel stay at 0x7F.
    const std::uint8_t Bits = Version == dTokyo ? (Row.TokyoLinux64 ? 0xFF : 0x7F) : CommonPlatformBits(Version);
    Lib->SetSupportedPlatforms(Version, TDelphiPlatformTypes::FromBits(Bits));
  }
  Lib->SetSupportedVersions(Versions);
  Lib->SetBrowsingPath(std::string(Row.BrowsingPath));
  Lib->SetExtraSearchPath(std::string(Row.ExtraSearchPath));
  // There is no separate flag in the row: a web path is what makes a library web-enabled.
  Lib->SetWebEnabled(!Row.WebLibPath.empty());
  Lib->SetWebLibPath(std::string(Row.WebLibPath));
  for (const TPackageRow& P : Row.Packages)
    Lib->AddPackage(
        std::make_unique<TPackageConfig>(std::string(P.Name), P.Type, std::string(P.Description), P.Framework));
  for (const std::string_view Id : Row.Dependencies)
    Lib->AddDependency(std::make_unique<TLibraryDependency>(std::string(Id)));
  return Lib;
}

constexpr TPackageType Runtime = TPackageType::Runtime;
constexpr TPackageType DesignTime = TPackageType::DesignTime;
constexpr TFrameworkType NoFramework = TFrameworkType::None;
constexpr TFrameworkType Vcl = TFrameworkType::Vcl;

}  // namespace

// Config must not be null, as its identifier is read first. The returned reference stays valid
// while the table grows, because the vector moves only the owning pointers; Remove ends it.
TLibraryConfig& TLibraryTable::Add(std::unique_ptr<TLibraryConfig> Config) {
  if (Find(Config->Id())) throw Sys::EListError("Duplicates not allowed");
  return *FItems.emplace_back(std::move(Config));
}

const TLibraryConfig* TLibraryTable::Find(std::string_view Id) const noexcept {
  const auto It = std::ranges::find_if(FItems, [Id](const auto& Lib) { return Lib->Id() == Id; });
  return It == FItems.end() ? nullptr : It->get();
}

// Erases at most one entry, since Add refuses duplicates. Pointers from Find to that library
// dangle afterwards.
bool TLibraryTable::Remove(std::string_view Id) {
  return std::erase_if(FItems, [Id](const auto& Lib) { return Lib->Id() == Id; }) > 0;
}

TLibraryTable& GetLibraries() {
  // Filled is passed on explicitly because the static is still being initialised: going through
  // GetLibraries here would enter its own initialisation again, which is undefined.
  static TLibraryTable Table = [] {
    TLibraryTable Filled;
    FillLibraryList(Filled);
    return Filled;
  }();
  return Table;
}

TLibraryConfig& RegisterLibrary(TLibraryTable& Table, std::unique_ptr<TLibraryConfig> Config) {
  if (Config->Id().empty()) throw EEmptyLibraryId();
  return Table.Add(std::move(Config));
}

TLibraryConfig& RegisterLibrary(std::unique_ptr<TLibraryConfig> Config) {
  // GetLibraries fills the table first, so a Config that reuses a built-in identifier is refused
  // even when this is the first call.
  return RegisterLibrary(GetLibraries(), std::move(Config));
}

void FillLibraryList(TLibraryTable& Table) {
  // Folders are written with this platform's separator.
  const TLibraryRow Rows[] = {
      {"zethtrelk",
       "Zethline Core Library",
       "1.7.0.0",
       d2010,
       true,
       "source/core",
       "",
       "source/core",
       {{"zethtrelk", Runtime, NoFramework, "Zethline Core Library"},
        {"dclzethtrelk", DesignTime, Vcl, "Zethline Core Library - Design-Time Package"}},
       {}},
      {"zethcorvane",
       "Zeth Corvane",
       "3.11.0.0",
       d2010,
       true,
       "source/core;source/drivers",
       "source/drivers",
       "",
       {{"corvane", Runtime, NoFramework, "Zeth Corvane - Core Package"},
        {"dclcorvane", DesignTime, Vcl, "Zeth Corvane - Design-Time Package"}},
       {"zethtrelk"}},
      {"zethtavik",
       "Zeth Tavik",
       "2.5.0.0",
       dxe2,
       true,
       "source/core",
       "source/extra",
       "",
       {{"tavik", Runtime, NoFramework, "Zeth Tavik - Core Package"},
        {"dcltavik", DesignTime, Vcl, "Zeth Tavik - Design-Time Package"}},
       {"zethtrelk"}},
      {"zethorvid",
       "Zeth Orvid",
       "2.8.0.0",
       dxe2,
       true,
       "source/core",
       "",
       "source/core;source/core/web",
       {{"orvid", Runtime, NoFramework, "Zeth Orvid - Core Package"},
        {"dclorvid", DesignTime, Vcl, "Zeth Orvid - Design-Time Package"}},
       {"zethtrelk", "zethcorvane", "zethtavik"}},
      {"zethdalvet",
       "Zeth Dalvet",
       "1.10.0.0",
       dxe2,
       false,
       "source/core;source/drivers",
       "source/drivers",
       "",
       {{"dalvet", Runtime, NoFramework, "Zeth Dalvet - Core Package"},
        {"dcldalvet", DesignTime, Vcl, "Zeth Dalvet - Design-Time Package"}},
       {"zethtrelk", "zethcorvane", "zethtavik"}},
      {"zethmirel",
       "Zeth Mirel",
       "1.3.2.2",
       dxe2,
       false,
       "source/core",
       "",
       "",
       {{"mirel", Runtime, NoFramework, "Zeth Mirel - Core Package"}},
       {"zethtrelk", "zethcorvane", "zethtavik", "zethorvid"}},
  };
  // Row order becomes registration order, and each row stands after the libraries it depends on;
  // keep that when adding one. Filling the same table twice raises Sys::EListError at the first
  // row.
  for (const TLibraryRow& Row : Rows) RegisterLibrary(Table, MakeLibrary(Row));
}

}  // namespace Pelk
