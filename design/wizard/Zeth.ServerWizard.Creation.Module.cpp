// Module creators and the class-group fix.
#include "design/wizard/Zeth.ServerWizard.Creation.Module.h"

#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"
#include "design/wizard/Zeth.ServerWizard.Types.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"

namespace Zeth {
namespace {

constexpr std::string_view NeutralClassGroup = "{%CLASSGROUP 'System.Classes.TPersistent'}";

}  // namespace

TModuleCreator::TModuleCreator(std::shared_ptr<IOTAProject> OwningProject, const TIdentifierMap* IdentifierMap,
                               std::string Filename, TModuleKind Kind)
    : FOwningProject(std::move(OwningProject)),
      FKind(Kind),
      FIdentiferMap(IdentifierMap),
      FFilename(std::move(Filename)) {}

std::string TModuleCreator::GetAncestorName() {
  switch (FKind) {
    case TModuleKind::mkVCLForm:
    case TModuleKind::mkFMXForm: return "TForm";
    case TModuleKind::mkService: return "TService";
    case TModuleKind::mkDataModule: return "TDataModule";
    case TModuleKind::mkUnit: break;
  }
  return {};
}

std::string TModuleCreator::GetImplFileName() {
  return IncludeTrailingPathDelimiter(GetDefaultFolder()) + ChangeFileExt(FFilename, ".pas");
}

std::string TModuleCreator::GetFormName() {
  return IsFormOrServiceModule(FKind) ? ChangeFileExt(FFilename, "") : std::string();
}

bool TModuleCreator::GetShowSource() { return FKind == TModuleKind::mkUnit && !IsOpen(); }

bool TModuleCreator::IsOpen() { return GetExistingModule(FFilename) != nullptr; }

void TModuleCreator::FormCreated(const std::shared_ptr<IOTAFormEditor>& FormEditor) {
  if (FComponentTypeToAdd.empty()) return;
  const auto Component = FormEditor->CreateComponent(nullptr, FComponentTypeToAdd, 16, 8, 32, 32);
  if (!Component) {
    ShowErrorBox(Sys::Format(SUnableToCreateComponent, FComponentTypeToAdd));
    return;
  }
  if (!FComponentName.empty()) Component->SetPropByName("Name", FComponentName);
}

TModuleCreatorFromResource::TModuleCreatorFromResource(std::shared_ptr<IOTAProject> OwningProject,
                                                       const TIdentifierMap* IdentifierMap, std::string Filename,
                                                       std::string ResourceName, TModuleKind Kind)
    : TModuleCreator(std::move(OwningProject), IdentifierMap, std::move(Filename), Kind),
      FResourceName(std::move(ResourceName)) {}

std::shared_ptr<IOTAFile> TModuleCreatorFromResource::NewFormFile(std::string_view, std::string_view) {
  const std::string Name = IsFormOrServiceModule(FKind) ? FResourceName + "FORM" : FResourceName;
  return std::make_shared<TFileFromResource>(Name, FIdentiferMap);
}

std::shared_ptr<IOTAFile> TModuleCreatorFromResource::NewImplSource(std::string_view, std::string_view,
                                                                    std::string_view) {
  const std::string Name = IsFormOrServiceModule(FKind) ? FResourceName + "UNIT" : FResourceName;
  return std::make_shared<TFileFromResource>(Name, FIdentiferMap);
}

TModuleCreatorFromIOTAFile::TModuleCreatorFromIOTAFile(std::shared_ptr<IOTAProject> OwningProject,
                                                       const TIdentifierMap* IdentifierMap, std::string Filename,
                                                       std::shared_ptr<IOTAFile> ExistingFile, TModuleKind Kind)
    : TModuleCreator(std::move(OwningProject), IdentifierMap, std::move(Filename), Kind),
      FExistingFile(std::move(ExistingFile)) {}

std::shared_ptr<IOTAFile> TModuleCreatorFromIOTAFile::NewFormFile(std::string_view, std::string_view) {
  Sys::Assert(IsFormOrServiceModule(FKind), "TModuleCreatorFromIOTAFile: a unit module has no form file");
  return FExistingFile;
}

std::shared_ptr<IOTAFile> TModuleCreatorFromIOTAFile::NewImplSource(std::string_view, std::string_view,
                                                                    std::string_view) {
  Sys::Assert(!IsFormOrServiceModule(FKind), "TModuleCreatorFromIOTAFile: a form module's file is its form");
  return FExistingFile;
}

TModuleCreatorBlankDataModule::TModuleCreatorBlankDataModule(std::shared_ptr<IOTAProject> OwningProject,
                                                             const TIdentifierMap* IdentifierMap, std::string Filename,
                                                             TModuleKind Kind)
    : TModuleCreator(std::move(OwningProject), IdentifierMap, std::move(Filename), Kind) {}

std::shared_ptr<IOTAFile> TModuleCreatorBlankDataModule::NewFormFile(std::string_view, std::string_view) {
  if (IsOpen()) return nullptr;
  return std::make_shared<TFileFromString>("object {CONNMODULE_VARNAME}: {CONNMODULE_CLASSNAME} end", FIdentiferMap);
}

std::shared_ptr<IOTAFile> TModuleCreatorBlankDataModule::NewImplSource(std::string_view, std::string_view,
                                                                       std::string_view) {
  if (IsOpen()) return nullptr;
  const std::string ModuleName = ChangeFileExt(ExtractFileName(FFilename), "");
  std::string Text = "unit " + ModuleName + "; interface";
  Text +=
      " uses System.SysUtils, System.Classes; type {CONNMODULE_CLASSNAME} = class(TDataModule) private { Private "
      "declarations }";
  Text += " public { Public declarations } end; var {CONNMODULE_VARNAME}: {CONNMODULE_CLASSNAME}; implementation ";
  Text += " {%CLASSGROUP 'System.Classes.TPersistent'} {$R *.dfm} end.";
  return std::make_shared<TFileFromString>(std::move(Text), FIdentiferMap);
}

std::shared_ptr<TModuleCreator> NewConnectionModuleCreator(std::shared_ptr<IOTAProject> Project,
                                                           const TIdentifierMap& IdentifierMap) {
  auto Creator = std::make_shared<TModuleCreatorFromResource>(std::move(Project), &IdentifierMap, "ConnectionModule",
                                                              "CONNECTIONMODULE", TModuleKind::mkDataModule);
  Creator->SetComponentTypeToAdd(IdentifierMap.Items("{CONNECTIONMODULE_CREATE_COMP_TYPE}"));
  Creator->SetComponentName("Connection");
  return Creator;
}

void FixClassGroup(const std::shared_ptr<IOTAModule>& Module) {
  auto Editor = GetSourceEditorForModule(Module);
  if (!Editor) {
    Module->ShowFilename(ChangeFileExt(Module->GetFileName(), ".pas"));
    Editor = GetSourceEditorForModule(Module);
    if (!Editor) return;
  }
  std::string Text = GetEditorContents(*Editor);
  const auto OldLength = static_cast<std::int32_t>(Text.size());
  Text = ReplaceText(Text, "{%CLASSGROUP 'Vcl.Controls.TControl'}", NeutralClassGroup);
  Text = ReplaceText(Text, "{%CLASSGROUP 'FMX.Controls.TControl'}", NeutralClassGroup);
  SetEditorContents(*Editor, OldLength, Text);
}

}  // namespace Zeth
