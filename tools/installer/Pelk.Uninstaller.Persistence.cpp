/*
 * Converts an uninstall record to JSON text and back, and keeps that text in one file under the
 * library's root folder. Writing walks the version and platform slots in enumeration order and
 * emits only the occupied ones. Reading follows the names it meets: ReadObject passes each to a
 * lambda that either consumes the value or has it skipped, and all nested readers advance one
 * shared TJsonReader. WithSavedUninstallInfo ties a save to the end of a piece of work, whether it
 * returns or throws.
 */
#include "tools/installer/Pelk.Uninstaller.Persistence.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/Trelk.Json.Reader.h"
#include "core/Trelk.Json.Writer.h"
#include "platform/Sys.Text.h"
#include "tools/installer/Pelk.FileUtils.h"
#include "tools/installer/Pelk.Log.Manager.h"

namespace Pelk {

namespace {

using Trelk::TJsonReader;
using Trelk::TJsonWriter;

constexpr int IndentLength = 4;

// The member of Names equal to Name (ignoring case when asked); nullopt when none is.
template <class E, std::size_t N>
std::optional<E> FindName(const TEnumTable<E, std::string_view, N>& Names, std::string_view Name, bool IgnoreCase) {
  // The index is cast straight to E, so Names must list its texts in enumeration order starting at
  // 0; the first match wins.
  for (std::size_t I = 0; I < N; ++I)
    if (IgnoreCase ? Sys::SameText(Names.Items[I], Name) : Names.Items[I] == Name) return static_cast<E>(I);
  return std::nullopt;
}

// Matches the exact case, unlike the version and platform names: "buildsource" does not pass for
// "BuildSource". An unknown text throws and so ends the whole load, while an unknown member name
// is merely skipped.
template <class E, std::size_t N>
E ReadEnum(TJsonReader& Reader, const TEnumTable<E, std::string_view, N>& Names, std::string_view Member) {
  const std::string Text = Reader.ReadString();
  if (const auto Value = FindName(Names, Text, false)) return *Value;
  throw EUninstallRecordValue(Text, Member);
}

void WriteText(TJsonWriter& Writer, std::string_view Name, std::string_view Value) {
  Writer.WriteName(Name).WriteString(Value);
}

// Empty texts are written as "" but a false Registered is left out; ReadPackage gets false back
// from the field's default.
void WritePackage(TJsonWriter& Writer, const TUninstallPackageInfo& Package) {
  Writer.WriteBeginObject();
  WriteText(Writer, "FileName", Package.FileName());
  WriteText(Writer, "SymLinkFile", Package.SymLinkFile());
  WriteText(Writer, "WindowsPathDir", Package.WindowsPathDir());
  if (Package.Registered()) Writer.WriteName("Registered").WriteBoolean(true);
  WriteText(Writer, "DcuOutputDir", Package.DcuOutputDir());
  WriteText(Writer, "DebugDcuOutputDir", Package.DebugDcuOutputDir());
  Writer.WriteEndObject();
}

void WritePlatform(TJsonWriter& Writer, const TUninstallPlatformInfo& Platform) {
  Writer.WriteBeginObject();
  WriteText(Writer, "InstallMode", LibraryInstallModeNames[Platform.InstallMode()]);
  Writer.WriteName("Packages").WriteBeginArray();
  for (const auto& Package : Platform.Packages()) WritePackage(Writer, *Package);
  Writer.WriteEndArray();
  Writer.WriteName("Paths").WriteBeginArray();
  for (const auto& Path : Platform.Paths()) {
    Writer.WriteBeginObject();
    WriteText(Writer, "PathType", PathTypeNames[Path->PathType()]);
    WriteText(Writer, "Value", Path->Value());
    Writer.WriteEndObject();
  }
  Writer.WriteEndArray();
  Writer.WriteEndObject();
}

// Reads an object: Member reads the value of a member it knows and says so; the values of
// other members are skipped whole.
template <class F>
void ReadObject(TJsonReader& Reader, F&& Member) {
  Reader.ReadBeginObject();
  while (Reader.HasNext()) {
    const std::string Name = Reader.ReadName();
    // Member must consume exactly one value when it returns true and nothing when it returns
    // false, or the reader falls out of step with the text. What is skipped here is not kept, so
    // the next save drops it.
    if (!Member(Name)) Reader.SkipValue();
  }
  Reader.ReadEndObject();
}

// Element must read one whole array element per call, since HasNext is asked again right after it.
template <class F>
void ReadArray(TJsonReader& Reader, F&& Element) {
  Reader.ReadBeginArray();
  while (Reader.HasNext()) Element();
  Reader.ReadEndArray();
}

// No member is required and the order is free. An absent one keeps the default of the new record,
// and a repeated one overwrites the earlier value.
void ReadPackage(TJsonReader& Reader, TUninstallPackageInfo& Package) {
  ReadObject(Reader, [&](const std::string& Name) {
    if (Name == "FileName")
      Package.SetFileName(Reader.ReadString());
    else if (Name == "SymLinkFile")
      Package.SetSymLinkFile(Reader.ReadString());
    else if (Name == "WindowsPathDir")
      Package.SetWindowsPathDir(Reader.ReadString());
    else if (Name == "Registered")
      Package.SetRegistered(Reader.ReadBoolean());
    else if (Name == "DcuOutputDir")
      Package.SetDcuOutputDir(Reader.ReadString());
    else if (Name == "DebugDcuOutputDir")
      Package.SetDebugDcuOutputDir(Reader.ReadString());
    else
      return false;
    return true;
  });
}

// Type and value are gathered in locals because the members may come in either order and the
// record is built from both. It is appended directly, not through AddPathIfNotPresent, so the list
// mirrors the file, duplicates included.
void ReadPath(TJsonReader& Reader, TUninstallPlatformInfo& Platform) {
  TIDEPathType Type = TIDEPathType::DelphiSearchPath;
  std::string Value;
  ReadObject(Reader, [&](const std::string& Name) {
    if (Name == "PathType")
      Type = ReadEnum(Reader, PathTypeNames, Name);
    else if (Name == "Value")
      Value = Reader.ReadString();
    else
      return false;
    return true;
  });
  Platform.Paths().push_back(std::make_unique<TUninstallPathInfo>(Type, std::move(Value)));
}

// Without an InstallMode member the record stays at BuildSource, the mode in which uninstalling
// also deletes built files.
void ReadPlatform(TJsonReader& Reader, TUninstallPlatformInfo& Platform) {
  ReadObject(Reader, [&](const std::string& Name) {
    if (Name == "InstallMode")
      Platform.SetInstallMode(ReadEnum(Reader, LibraryInstallModeNames, Name));
    else if (Name == "Packages")
      ReadArray(Reader, [&] { ReadPackage(Reader, Platform.AddPackage()); });
    else if (Name == "Paths")
      ReadArray(Reader, [&] { ReadPath(Reader, Platform); });
    else
      return false;
    return true;
  });
}

void ReadVersion(TJsonReader& Reader, TUninstallIDEInfo& IDE) {
  ReadObject(Reader, [&](const std::string& Name) {
    const auto Plat = FindName(PlatformIds, Name, true);
    // GetPlats creates the slot, so even an empty object {} yields a platform record for which
    // HasPlat is true.
    if (Plat) ReadPlatform(Reader, IDE.GetPlats(*Plat));
    return Plat.has_value();
  });
}

void ReadWeb(TJsonReader& Reader, TUninstallWebInfo& Web) {
  ReadObject(Reader, [&](const std::string& Name) {
    if (Name == "Enabled")
      Web.SetEnabled(Reader.ReadBoolean());
    else if (Name == "ComponentName")
      Web.SetComponentName(Reader.ReadString());
    else if (Name == "CreatedKeys")
      ReadArray(Reader, [&] { Web.AddCreatedKey(Reader.ReadString()); });
    else
      return false;
    return true;
  });
}

}  // namespace

void WriteUninstallInfo(Sys::TStream& Stream, const TUninstallInfo& Info) {
  TJsonWriter Writer(Stream);
  Writer.SetIndentLength(IndentLength);
  Writer.WriteBeginObject();
  for (std::size_t V = 0; V < DelphiVersionCount; ++V) {
    const auto Version = static_cast<TDelphiVersion>(V);
    // Slot only looks and never creates, which keeps Info unchanged; a version without a record
    // gets no member at all.
    const TUninstallIDEInfo* IDE = Info.Slot(Version);
    if (!IDE) continue;
    Writer.WriteName(DelphiVersionNames[Version]).WriteBeginObject();
    for (std::size_t P = 0; P < DelphiPlatformCount; ++P) {
      const auto Plat = static_cast<TDelphiPlatformType>(P);
      if (const TUninstallPlatformInfo* Platform = IDE->Slot(Plat)) {
        Writer.WriteName(PlatformIds[Plat]);
        WritePlatform(Writer, *Platform);
      }
    }
    Writer.WriteEndObject();
  }
  // A web record that is not enabled is not written. After UnregisterWeb the record is still
  // enabled but has no keys, so it is saved without CreatedKeys.
  if (const TUninstallWebInfo* Web = Info.WebInfo(); Web && Web->Enabled()) {
    Writer.WriteName("Web").WriteBeginObject();
    Writer.WriteName("Enabled").WriteBoolean(Web->Enabled());
    WriteText(Writer, "ComponentName", Web->ComponentName());
    if (!Web->CreatedKeys().empty()) {
      Writer.WriteName("CreatedKeys").WriteBeginArray();
      for (const std::string& Key : Web->CreatedKeys()) Writer.WriteString(Key);
      Writer.WriteEndArray();
    }
    Writer.WriteEndObject();
  }
  Writer.WriteEndObject();
  Writer.Close();
}

std::unique_ptr<TUninstallInfo> ReadUninstallInfo(Sys::TStream& Stream) {
  auto Info = std::make_unique<TUninstallInfo>();
  TJsonReader Reader(Stream);
  // Version names match in any case, but "Web" must match exactly.
  ReadObject(Reader, [&](const std::string& Name) {
    if (const auto Version = FindName(DelphiVersionNames, Name, true))
      ReadVersion(Reader, Info->GetIDE(*Version));
    else if (Name == "Web")
      ReadWeb(Reader, Info->GetWebInfo());
    else
      return false;
    return true;
  });
  return Info;
}

// Saving and loading both take the path from here, so they cannot disagree about it.
std::string UninstallInfoFileName(const TLibraryConfig& Library) {
  return CombinePath(Library.InstallInfo().RootDir, "setup/uninstall.json");
}

void SaveUninstallInfo(const TLibraryConfig& Library, const TUninstallInfo& Info) {
  const std::string FileName = UninstallInfoFileName(Library);
  TLogManager::GetLogger()->Log("Saving uninstall info to file \"%s\"", LogArgs(FileName));
  std::error_code Error;
  std::filesystem::create_directories(ExtractFileDir(FileName), Error);
  // An existing folder makes create_directories return false without an error, so Error is tested
  // and not the result.
  if (Error) throw Sys::EInOutError(Error.message() + ": " + ExtractFileDir(FileName));
  Sys::TFileStream File(FileName, Sys::TFileMode::fmCreate);
  WriteUninstallInfo(File, Info);
}

std::unique_ptr<TUninstallInfo> LoadUninstallInfo(const TLibraryConfig& Library) {
  const std::string FileName = UninstallInfoFileName(Library);
  std::error_code Error;
  // Also false when the path is a folder or cannot be examined; the caller then gets a fresh empty
  // record, never null.
  if (!std::filesystem::is_regular_file(FileName, Error)) return std::make_unique<TUninstallInfo>();
  Sys::TFileStream File(FileName, Sys::TFileMode::fmOpenRead);
  return ReadUninstallInfo(File);
}

// Info must be the very object that Work alters, because it is read only after Work has ended.
void WithSavedUninstallInfo(const TLibraryConfig& Library, const TUninstallInfo& Info,
                            const std::function<void()>& Work) {
  try {
    Work();
  } catch (...) {
    try {
      SaveUninstallInfo(Library, Info);
    } catch (const std::exception& E) {
      TLogManager::GetLogger()->Log("Could not save uninstall info: %s", LogArgs(std::string_view(E.what())));
    }
    // The inner handler has ended by now, so this rethrows the exception from Work and not the one
    // from the failed save.
    throw;
  }
  // Outside the try block, so that after successful work a failing save reaches the caller and is
  // not attempted twice.
  SaveUninstallInfo(Library, Info);
}

}  // namespace Pelk
