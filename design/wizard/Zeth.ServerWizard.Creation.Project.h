// Project creators: what the IDE is told about a new project of each kind, its project file
// from a template, and the modules every project gets (the shared Server unit, the shared
// connection module, the kind's form or service module).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "design/wizard/ToolsAPI.h"
#include "design/wizard/Zeth.ServerWizard.Configuration.h"
#include "design/wizard/Zeth.ServerWizard.Creation.Module.h"
#include "design/wizard/Zeth.ServerWizard.Files.h"
#include "design/wizard/Zeth.ServerWizard.Types.h"

namespace Zeth {

class TProjectCreationSettings;

// Base of the project creators. Held by the IDE while it makes the project. Borrows the
// identifier map, to which the constructor adds "{PROJECT_NAME}"; shares the Server unit's
// file source with the other projects of the run.
class TProjectCreator : public IOTAProjectCreator160 {
 public:
  // The project is named KindName + "_" + the server kind's text + "_Server", made unique
  // within the current project group.
  TProjectCreator(TServerKind ServerKind, const TProjectConfig& Config, TIdentifierMap& IdentifierMap,
                  std::shared_ptr<IOTAFile> ServerUnit, std::string_view KindName);

  [[nodiscard]] const std::string& ProjectName() const noexcept { return FProjectName; }

  [[nodiscard]] std::string GetCreatorType() override { return {}; }
  [[nodiscard]] bool GetExisting() override { return false; }
  [[nodiscard]] std::string GetFileSystem() override { return {}; }
  [[nodiscard]] std::shared_ptr<IOTAModule> GetOwner() override;
  [[nodiscard]] bool GetUnnamed() override { return true; }

  [[nodiscard]] std::string GetFileName() override;
  [[nodiscard]] std::string GetOptionFileName() override { return {}; }
  [[nodiscard]] bool GetShowSource() override { return false; }
  void NewDefaultModule() override {}
  [[nodiscard]] std::shared_ptr<IOTAFile> NewOptionSource(std::string_view) override { return nullptr; }
  void NewProjectResource(const std::shared_ptr<IOTAProject>&) override {}
  [[nodiscard]] std::shared_ptr<IOTAFile> NewProjectSource(std::string_view ProjectName) override;

  [[nodiscard]] std::string GetProjectPersonality() override { return "Delphi.Personality"; }
  [[nodiscard]] std::vector<std::string> GetPlatforms() override { return {"Win32"}; }
  [[nodiscard]] std::string GetPreferredPlatform() override { return "Win32"; }
  void SetInitialOptions(const std::shared_ptr<IOTAProjectOptions>&) override {}

 protected:
  TServerKind FServerKind;
  std::shared_ptr<IOTAFile> FServerUnit;
  std::string FProjectName;
  TIdentifierMap* FIdentifierMap;  // borrowed
  TProjectConfig FConfig;
};

// Adds the modules every kind shares: the Server unit and, but for the plain HTTP server,
// the connection module; an open one of the same name is added by file instead.
class TProjectCreatorCommon : public TProjectCreator {
 public:
  using TProjectCreator::TProjectCreator;
  void NewDefaultProjectModule(const std::shared_ptr<IOTAProject>& Project) override;

 protected:
  // Adds the kind's form or service module (an open one by file); IdentifierMap may be absent.
  void AddFormModule(const std::shared_ptr<IOTAProject>& Project, TModuleKind Kind,
                     const TIdentifierMap* IdentifierMap);
};

class TProjectCreatorVCL : public TProjectCreatorCommon {
 public:
  TProjectCreatorVCL(TServerKind ServerKind, const TProjectConfig& Config, TIdentifierMap& IdentifierMap,
                     std::shared_ptr<IOTAFile> ServerUnit)
      : TProjectCreatorCommon(ServerKind, Config, IdentifierMap, std::move(ServerUnit), "VCL") {}
  void NewDefaultProjectModule(const std::shared_ptr<IOTAProject>& Project) override;
  [[nodiscard]] std::string GetFrameworkType() override { return "VCL"; }
};

class TProjectCreatorFMX : public TProjectCreatorCommon {
 public:
  TProjectCreatorFMX(TServerKind ServerKind, const TProjectConfig& Config, TIdentifierMap& IdentifierMap,
                     std::shared_ptr<IOTAFile> ServerUnit)
      : TProjectCreatorCommon(ServerKind, Config, IdentifierMap, std::move(ServerUnit), "FMX") {}
  void NewDefaultProjectModule(const std::shared_ptr<IOTAProject>& Project) override;
  [[nodiscard]] std::string GetFrameworkType() override { return "FMX"; }
};

class TProjectCreatorService : public TProjectCreatorCommon {
 public:
  TProjectCreatorService(TServerKind ServerKind, const TProjectConfig& Config, TIdentifierMap& IdentifierMap,
                         std::shared_ptr<IOTAFile> ServerUnit)
      : TProjectCreatorCommon(ServerKind, Config, IdentifierMap, std::move(ServerUnit), "Service") {}
  void NewDefaultProjectModule(const std::shared_ptr<IOTAProject>& Project) override;
  [[nodiscard]] std::string GetFrameworkType() override { return "VCL"; }
};

class TProjectCreatorConsole : public TProjectCreatorCommon {
 public:
  TProjectCreatorConsole(TServerKind ServerKind, const TProjectConfig& Config, TIdentifierMap& IdentifierMap,
                         std::shared_ptr<IOTAFile> ServerUnit)
      : TProjectCreatorCommon(ServerKind, Config, IdentifierMap, std::move(ServerUnit), "Console") {}
  [[nodiscard]] std::string GetFrameworkType() override { return "None"; }
};

// The creator of ProjectKind with that kind's row of FileConfigs; Sys::Exception "Cannot
// create project: unknown project kind" for any other kind.
[[nodiscard]] std::shared_ptr<TProjectCreator> CreateProjectCreator(TServerKind ServerKind, TProjectKind ProjectKind,
                                                                    std::shared_ptr<IOTAFile> ServerUnit,
                                                                    const TProjectCreationSettings& Settings,
                                                                    TIdentifierMap& IdentifierMap);

}  // namespace Zeth
