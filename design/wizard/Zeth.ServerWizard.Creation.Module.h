// Module creators: what the IDE is told about a new unit, form, service or data module, and
// where its files come from (a template, a given file source, or a blank data module). Also
// the class-group fix that makes an open connection module framework-neutral.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "design/wizard/ToolsAPI.h"
#include "design/wizard/Zeth.ServerWizard.Files.h"

namespace Zeth {

enum class TModuleKind : std::uint8_t { mkUnit, mkVCLForm, mkFMXForm, mkService, mkDataModule };

// Every kind but mkUnit, data modules included.
[[nodiscard]] constexpr bool IsFormOrServiceModule(TModuleKind Kind) noexcept { return Kind != TModuleKind::mkUnit; }

// Base of the module creators. Held by the IDE while it makes the module. Borrows the
// identifier map (may be absent); shares the owning project (may be absent).
class TModuleCreator : public IOTAModuleCreator {
 public:
  TModuleCreator(std::shared_ptr<IOTAProject> OwningProject, const TIdentifierMap* IdentifierMap, std::string Filename,
                 TModuleKind Kind);

  // A component of class ComponentTypeToAdd (empty: none) named ComponentName (empty: left
  // as the IDE names it) is placed on the new module once its form exists.
  void SetComponentTypeToAdd(std::string TypeName) { FComponentTypeToAdd = std::move(TypeName); }
  void SetComponentName(std::string Name) { FComponentName = std::move(Name); }

  [[nodiscard]] std::string GetCreatorType() override { return "Unit"; }
  [[nodiscard]] bool GetExisting() override { return false; }
  [[nodiscard]] std::string GetFileSystem() override { return {}; }
  [[nodiscard]] std::shared_ptr<IOTAModule> GetOwner() override { return FOwningProject; }
  [[nodiscard]] bool GetUnnamed() override { return true; }

  [[nodiscard]] std::string GetAncestorName() override;
  [[nodiscard]] std::string GetImplFileName() override;
  [[nodiscard]] std::string GetIntfFileName() override { return {}; }
  [[nodiscard]] std::string GetFormName() override;
  [[nodiscard]] bool GetMainForm() override { return true; }
  [[nodiscard]] bool GetShowForm() override { return IsFormOrServiceModule(FKind); }
  [[nodiscard]] bool GetShowSource() override;
  [[nodiscard]] std::shared_ptr<IOTAFile> NewIntfSource(std::string_view, std::string_view, std::string_view) override {
    return nullptr;
  }
  // Places the component; an error box when the IDE cannot create its class.
  void FormCreated(const std::shared_ptr<IOTAFormEditor>& FormEditor) override;

 protected:
  // True when a module named FFilename is open.
  [[nodiscard]] bool IsOpen();

  std::shared_ptr<IOTAProject> FOwningProject;
  TModuleKind FKind;
  const TIdentifierMap* FIdentiferMap;  // borrowed; may be nullptr
  std::string FFilename;                // bare module name
  std::string FComponentTypeToAdd;
  std::string FComponentName;
};

// The module's files come from templates: ResourceName + "UNIT" and + "FORM" for a form or
// service module, ResourceName itself for a unit.
class TModuleCreatorFromResource : public TModuleCreator {
 public:
  TModuleCreatorFromResource(std::shared_ptr<IOTAProject> OwningProject, const TIdentifierMap* IdentifierMap,
                             std::string Filename, std::string ResourceName, TModuleKind Kind);

  [[nodiscard]] bool GetExisting() override { return IsOpen(); }
  [[nodiscard]] std::shared_ptr<IOTAFile> NewFormFile(std::string_view FormIdent,
                                                      std::string_view AncestorIdent) override;
  [[nodiscard]] std::shared_ptr<IOTAFile> NewImplSource(std::string_view ModuleIdent, std::string_view FormIdent,
                                                        std::string_view AncestorIdent) override;

 private:
  std::string FResourceName;
};

// The module's one file is a given file source: its source for a unit, its form for a form
// module; asking for the other is a caller's bug.
class TModuleCreatorFromIOTAFile : public TModuleCreator {
 public:
  TModuleCreatorFromIOTAFile(std::shared_ptr<IOTAProject> OwningProject, const TIdentifierMap* IdentifierMap,
                             std::string Filename, std::shared_ptr<IOTAFile> ExistingFile, TModuleKind Kind);

  [[nodiscard]] bool GetExisting() override { return IsOpen(); }
  [[nodiscard]] std::shared_ptr<IOTAFile> NewFormFile(std::string_view FormIdent,
                                                      std::string_view AncestorIdent) override;
  [[nodiscard]] std::shared_ptr<IOTAFile> NewImplSource(std::string_view ModuleIdent, std::string_view FormIdent,
                                                        std::string_view AncestorIdent) override;

 private:
  std::shared_ptr<IOTAFile> FExistingFile;
};

// An empty data module made from text; no files when a module of its name is open.
class TModuleCreatorBlankDataModule : public TModuleCreator {
 public:
  TModuleCreatorBlankDataModule(std::shared_ptr<IOTAProject> OwningProject, const TIdentifierMap* IdentifierMap,
                                std::string Filename, TModuleKind Kind);

  [[nodiscard]] bool GetExisting() override { return IsOpen(); }
  [[nodiscard]] std::shared_ptr<IOTAFile> NewFormFile(std::string_view FormIdent,
                                                      std::string_view AncestorIdent) override;
  [[nodiscard]] std::shared_ptr<IOTAFile> NewImplSource(std::string_view ModuleIdent, std::string_view FormIdent,
                                                        std::string_view AncestorIdent) override;
};

// The creator of a new connection module owned by Project: template "CONNECTIONMODULE",
// named "ConnectionModule", with the map's driver component named "Connection".
[[nodiscard]] std::shared_ptr<TModuleCreator> NewConnectionModuleCreator(std::shared_ptr<IOTAProject> Project,
                                                                         const TIdentifierMap& IdentifierMap);

// Rewrites an open module's VCL or FMX class group as the framework-neutral
// "{%CLASSGROUP 'System.Classes.TPersistent'}", replacing the editor's whole text in one
// undoable step. Does nothing when no source editor can be found.
void FixClassGroup(const std::shared_ptr<IOTAModule>& Module);

}  // namespace Zeth
