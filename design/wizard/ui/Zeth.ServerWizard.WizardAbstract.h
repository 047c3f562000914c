// The IDE wizard every server wizard derives from: it shows in the New Items gallery under
// the category "Zethline" and, when run, closes the open project group (if the user lets it)
// and opens the wizard dialog, whose Create button runs the server creator. A concrete
// wizard only says which server kind it makes.
#pragma once

#include <memory>
#include <string>

#include "design/wizard/ToolsAPI.h"
#include "design/wizard/Zeth.ServerWizard.Creation.h"
#include "design/wizard/Zeth.ServerWizard.Types.h"

namespace Zeth {

inline constexpr std::string_view SWizardPersonality = "Delphi.Personality";

// Held by the IDE; needs the IDE's services when made. Main thread only.
class TZethServerWizardAbstract : public IOTAProjectWizard100 {
 public:
  // Adds the gallery category "Zethline" below the IDE's new-Delphi-items category.
  TZethServerWizardAbstract();
  ~TZethServerWizardAbstract() override;

  // IOTANotifier: nothing to do.
  void AfterSave() override {}
  void BeforeSave() override {}
  void Destroyed() override {}
  void Modified() override {}
  // IOTAWizard.
  std::string GetIDString() override;
  std::string GetName() override;
  TWizardState GetState() override { return {TWizardStateItem::wsEnabled}; }
  void Execute() override;
  // IOTARepositoryWizard.
  std::string GetAuthor() override;
  std::string GetComment() override;
  std::string GetPage() override;
  // The icon resource "<WIZARD NAME>ICON", loaded on the first call; a copy on every call.
  HICON GetGlyph() override;
  // IOTARepositoryWizard60, 80; IOTAProjectWizard100.
  std::string GetDesigner() override { return "dfm"; }
  std::shared_ptr<IOTAGalleryCategory> GetGalleryCategory() override;
  std::string GetPersonality() override { return std::string(SWizardPersonality); }
  bool IsVisible(const std::shared_ptr<IOTAProject>&) override { return true; }

  virtual TServerKind GetServerKind() = 0;
  // True when the wizard may run: no project group is open, or the user let the IDE close it.
  virtual bool BeforeExecute();

  // "Tavik", "Orvid", "Dalvet" or "Connection".
  [[nodiscard]] std::string GetWizardName();
  // The dialog's create callback: makes the projects through a server creator.
  bool FormCreateClicked(TServerKind ServerKind, TProjectCreationSettings& Settings, TProjectKinds ProjectKinds);

 private:
  std::unique_ptr<TIcon> FIcon;  // loaded on first use
};

}  // namespace Zeth
