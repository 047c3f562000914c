// Project creators of the four project kinds.
#include "design/wizard/Zeth.ServerWizard.Creation.Project.h"

#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"
#include "platform/Sys.Exceptions.h"

namespace Zeth {

TProjectCreator::TProjectCreator(TServerKind ServerKind, const TProjectConfig& Config, TIdentifierMap& IdentifierMap,
                                 std::shared_ptr<IOTAFile> ServerUnit, std::string_view KindName)
    : FServerKind(ServerKind),
      FServerUnit(std::move(ServerUnit)),
      FProjectName(EnsureProjectNameUnique(std::string(KindName) + "_" + std::string(ServerKindToString(ServerKind)) +
                                           "_Server")),
      FIdentifierMap(&IdentifierMap),
      FConfig(Config) {
  FIdentifierMap->Add("{PROJECT_NAME}", FProjectName);
}

std::shared_ptr<IOTAModule> TProjectCreator::GetOwner() { return CurrentProjectGroup(); }

std::string TProjectCreator::GetFileName() {
  return IncludeTrailingPathDelimiter(GetDefaultFolder()) + FProjectName + ".dpr";
}

std::shared_ptr<IOTAFile> TProjectCreator::NewProjectSource(std::string_view) {
  return std::make_shared<TFileFromResource>(std::string(FConfig.Project.ResourceName), FIdentifierMap);
}

void TProjectCreatorCommon::NewDefaultProjectModule(const std::shared_ptr<IOTAProject>& Project) {
  const auto Modules = ModuleServices();
  if (const auto Server = GetExistingModule(FConfig.Server.UnitName))
    Project->AddFile(Server->GetFileName(), false);
  else
    Modules->CreateModule(std::make_shared<TModuleCreatorFromIOTAFile>(Project, FIdentifierMap, "Server", FServerUnit,
                                                                       TModuleKind::mkUnit));

  if (FServerKind == TServerKind::skTavik || FConfig.ConnectionModule.UnitName.empty()) return;
  if (const auto Connection = GetExistingModule("ConnectionModule")) {
    FixClassGroup(Connection);
    Project->AddFile(Connection->GetFileName(), true);
  } else {
    Modules->CreateModule(NewConnectionModuleCreator(Project, *FIdentifierMap));
  }
}

void TProjectCreatorCommon::AddFormModule(const std::shared_ptr<IOTAProject>& Project, TModuleKind Kind,
                                          const TIdentifierMap* IdentifierMap) {
  if (const auto Form = GetExistingModule(FConfig.Form.UnitName)) {
    Project->AddFile(Form->GetFileName(), true);
    return;
  }
  ModuleServices()->CreateModule(std::make_shared<TModuleCreatorFromResource>(
      Project, IdentifierMap, std::string(FConfig.Form.UnitName), std::string(FConfig.Form.ResourceName), Kind));
}

void TProjectCreatorVCL::NewDefaultProjectModule(const std::shared_ptr<IOTAProject>& Project) {
  TProjectCreatorCommon::NewDefaultProjectModule(Project);
  AddFormModule(Project, TModuleKind::mkVCLForm, FIdentifierMap);
}

void TProjectCreatorFMX::NewDefaultProjectModule(const std::shared_ptr<IOTAProject>& Project) {
  TProjectCreatorCommon::NewDefaultProjectModule(Project);
  AddFormModule(Project, TModuleKind::mkFMXForm, FIdentifierMap);
}

void TProjectCreatorService::NewDefaultProjectModule(const std::shared_ptr<IOTAProject>& Project) {
  TProjectCreatorCommon::NewDefaultProjectModule(Project);
  AddFormModule(Project, TModuleKind::mkService, nullptr);  // its templates hold no placeholder
}

std::shared_ptr<TProjectCreator> CreateProjectCreator(TServerKind ServerKind, TProjectKind ProjectKind,
                                                      std::shared_ptr<IOTAFile> ServerUnit,
                                                      const TProjectCreationSettings&, TIdentifierMap& IdentifierMap) {
  if (static_cast<std::size_t>(ProjectKind) >= ProjectKindCount)
    throw Sys::Exception("Cannot create project: unknown project kind");
  const auto& Config = FileConfigs[ProjectKind];
  switch (ProjectKind) {
    case TProjectKind::pkVCL:
      return std::make_shared<TProjectCreatorVCL>(ServerKind, Config, IdentifierMap, std::move(ServerUnit));
    case TProjectKind::pkFMX:
      return std::make_shared<TProjectCreatorFMX>(ServerKind, Config, IdentifierMap, std::move(ServerUnit));
    case TProjectKind::pkService:
      return std::make_shared<TProjectCreatorService>(ServerKind, Config, IdentifierMap, std::move(ServerUnit));
    case TProjectKind::pkConsole:
      return std::make_shared<TProjectCreatorConsole>(ServerKind, Config, IdentifierMap, std::move(ServerUnit));
  }
  return nullptr;  // not reached: the kinds are checked above
}

}  // namespace Zeth
