// Server creation: the settings the wizard dialog fills, and the server creator that
// validates them, fills the identifier map of the templates and has the IDE make one project
// per chosen project kind. The project and module creators it hands the IDE live in
// Zeth.ServerWizard.Creation.Project and Zeth.ServerWizard.Creation.Module.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "design/wizard/ToolsAPI.h"
#include "design/wizard/Zeth.ServerWizard.Files.h"
#include "design/wizard/Zeth.ServerWizard.Types.h"

namespace Zeth {

// What the user chose in the wizard dialog, as typed. Owned by the dialog; read by the
// server creator.
class TProjectCreationSettings {
 public:
  // Defaults for the server kind ForDefault: port "2001", host "+" (the HTTP Server API's
  // strong wildcard), path "zeth/<kind>" ("zeth/unused" for a connection module alone).
  explicit TProjectCreationSettings(TServerKind ForDefault);

  std::string FServerPort;          // port as typed
  std::string FServerHostname;      // host part of the server's base URL
  std::string FServerPath;          // path part of the server's base URL
  std::string FDatabaseDriver;      // the chosen driver's UIName
  std::string FDatabaseDriverType;  // that driver's TypeName
  std::string FDatabaseDriverUses;  // that driver's UnitName
  std::string FSQLDialect;          // the chosen or typed dialect

  // FServerPath without one leading "/".
  [[nodiscard]] std::string GetServerPath() const;
  // The connection component class of FDatabaseDriver.
  [[nodiscard]] std::string GetConnectionModuleComponentType() const;

  // Appends Message to ErrorText, after a line feed and a carriage return (LF CR) when
  // ErrorText holds something already.
  static void AddError(std::string& ErrorText, std::string_view Message);
  // Runs every check, appending the message of each that fails to ErrorText (never
  // cleared); true when all passed. The database checks apply to kinds other than skTavik.
  [[nodiscard]] bool Valid(TServerKind ServerKind, std::string& ErrorText) const;
};

// Makes the projects of one press of Create. Owns the identifier map, which the file
// sources and creators it hands the IDE borrow: it must outlive their use by the IDE.
// Not copyable: they point at its map.
class TServerCreator {
 public:
  TServerCreator(TServerKind ServerKind, const TProjectCreationSettings& Settings, TProjectKinds Kinds);
  // The settings are borrowed: a temporary would be gone before they are read.
  TServerCreator(TServerKind, const TProjectCreationSettings&&, TProjectKinds) = delete;
  TServerCreator(const TServerCreator&) = delete;
  TServerCreator& operator=(const TServerCreator&) = delete;

  // Sets ErrorText when no project kind is chosen, then appends the settings' own messages.
  [[nodiscard]] bool SettingsValid(std::string& ErrorText) const;
  // Clears the map and fills it from the settings. Sys::Exception "Unknown server kind: N"
  // for a server kind outside the four.
  void InitIdentifierMap();
  // Validates (showing an error box and giving false when invalid), then makes the projects
  // of the chosen kinds, or the connection module alone; true once it has run.
  bool CreateServers();
  // The shared file source of the Server unit.
  [[nodiscard]] std::shared_ptr<IOTAFile> InternalCreateServer();
  // Has the IDE make the project of one kind; gives the new project.
  std::shared_ptr<IOTAProject> InternalCreateProject(TProjectKind Kind, const std::shared_ptr<IOTAFile>& ServerUnit);

  [[nodiscard]] const TIdentifierMap& IdentifierMap() const noexcept { return FIdentiferMap; }

 private:
  void CreateConnectionModuleOnly();

  TServerKind FServerKind;
  TProjectKinds FKinds;
  const TProjectCreationSettings& FSettings;  // borrowed
  TIdentifierMap FIdentiferMap;
};

}  // namespace Zeth
