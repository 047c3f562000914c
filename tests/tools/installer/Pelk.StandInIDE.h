// Test helper: a machine with stand-in IDEs and libraries in one private folder, for the
// installer's tests and the tests of its windows.
//
// A stand-in IDE is laid out like an installed one: bin with rsvars.bat, dcc32.exe and
// the .NET framework folder with msbuild.exe (small shell scripts that record their
// command line and write the files a real compiler writes: units, .dcp, .bpi, static
// libraries, packages), lib folders with the run-time packages' .dcp files, the IDE's common
// folder with its package folders, and platform SDK markers. The in-memory registry is
// filled as the IDE's own installer leaves it. A stand-in library is laid out as its setup
// leaves it: sources, package projects per IDE version, a setup folder and its registry key.
//
//   PelkTest::TStandInMachine Machine;
//   Machine.AddIDE(Pelk::TDelphiVersion::dTokyo);
//   Machine.AddLibrary(*Pelk::GetLibraries().Find("zethtrelk"));
//   const auto Before = Machine.Snapshot();
//   ... install, uninstall ...
//   EXPECT_EQ(Machine.Snapshot(), Before);
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/installer/Pelk.Config.h"
#include "tools/installer/Pelk.IDETypes.h"
#include "tools/installer/Pelk.Registry.h"

namespace PelkTest {

struct TStandInIDEOptions {
  bool CBuilder = false;               // the C++Builder personality is installed
  bool BdsCommonDirInRegistry = true;  // otherwise only rsvars.bat names it
  bool AndroidSDK = true;
  bool Linux64SDK = true;
};

// One stand-in IDE; owned by its machine.
struct TStandInIDE {
  Pelk::TDelphiVersion Version;
  std::string RootDir;       // the installation folder
  std::string BdsCommonDir;  // the IDE's common folder, holding Bpl
};

// Whether the maker's web framework is on the machine: its key lists one component of its
// own, or the machine has neither the framework's key nor its component list.
enum class TWebFramework { Installed, Missing };

// For as long as it lives: a private folder (whose name may hold any character), a fresh
// process-wide in-memory registry, fresh IDE knowledge, the temporary folder moved into the
// machine, and symbolic links available (Windows 10).
class TStandInMachine {
 public:
  explicit TStandInMachine(std::string_view FolderName = "machine",
                           TWebFramework WebFramework = TWebFramework::Installed);
  ~TStandInMachine();
  TStandInMachine(const TStandInMachine&) = delete;
  TStandInMachine& operator=(const TStandInMachine&) = delete;

  [[nodiscard]] const std::string& Folder() const noexcept { return FFolder; }
  [[nodiscard]] Pelk::TMemoryRegistry& Registry() const noexcept { return *FRegistry; }
  // The temporary folder of the installer while the machine lives.
  [[nodiscard]] std::string TempFolder() const;

  // Installs a stand-in IDE in "<Folder>/IDE <display name>".
  const TStandInIDE& AddIDE(Pelk::TDelphiVersion Version, const TStandInIDEOptions& Options = {});
  // Puts Library where its setup would ("<Folder>/<display name>", or SubFolder) with its
  // registry key; returns the root folder.
  std::string AddLibrary(const Pelk::TLibraryConfig& Library, std::string_view SubFolder = {});
  // Makes the stand-in compilers fail on the package project PackageName of Library for
  // Version; returns the marker file that says so.
  std::string MakeCompilationFail(const Pelk::TLibraryConfig& Library, std::string_view PackageName,
                                  Pelk::TDelphiVersion Version) const;

  // Every call of a stand-in tool so far: the tool ("msbuild" or "dcc32"), its working
  // folder, then its arguments.
  [[nodiscard]] std::vector<std::vector<std::string>> ToolCalls() const;
  // Everything an installation may touch, one line per entry: the folder tree with file
  // contents and link targets (the tools' records and the temporary folder left out), and
  // every registry key and value but the IDEs' "ForceEnvOptionsUpdate" requests.
  [[nodiscard]] std::vector<std::string> Snapshot() const;

 private:
  std::string FFolder;
  std::string FOldTempDir;
  bool FHadTempDir = false;
  std::shared_ptr<Pelk::TMemoryRegistry> FRegistry;
  std::vector<std::unique_ptr<TStandInIDE>> FIDEs;
};

// A whole file's bytes ("" when it cannot be read), and a file made with its folder.
[[nodiscard]] std::string ReadFile(const std::string& File);
void WriteFile(const std::string& File, std::string_view Text);

// The lines of After that Before lacks ("+ ...") and those of Before that After lacks
// ("- ..."): empty when the two states are the same.
[[nodiscard]] std::vector<std::string> StateDifference(const std::vector<std::string>& Before,
                                                       const std::vector<std::string>& After);

}  // namespace PelkTest
