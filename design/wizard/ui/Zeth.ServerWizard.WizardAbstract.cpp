// The abstract IDE wizard.
#include "design/wizard/ui/Zeth.ServerWizard.WizardAbstract.h"

#include "design/wizard/Zeth.ServerWizard.Resources.h"
#include "design/wizard/Zeth.ServerWizard.ToolsAPI.Utils.h"
#include "design/wizard/ui/Zeth.ServerWizard.GeneralWizardForm.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"

namespace Zeth {
namespace {

// Implements what the concrete wizards share: their gallery category, their texts and icon, and
// the run from closing the open project group through the modal dialog to the server creator.
// Everything that differs between wizards is derived from GetServerKind, by way of GetWizardName.
// The gallery category is added by the constructor and looked up again by the same identifier
// later.
std::shared_ptr<IOTAGalleryCategoryManager> CategoryManager() {
  const auto Services = BorlandIDEServices();
  Sys::Assert(Services != nullptr, "The IDE's services are not available");
  return Services->GalleryCategoryManager();
}

}  // namespace

TZethServerWizardAbstract::TZethServerWizardAbstract() {
  const auto Manager = CategoryManager();
  Manager->AddCategory(Manager->FindCategory(sCategoryDelphiNew), SGalleryCategory, SGalleryCategory);
}

TZethServerWizardAbstract::~TZethServerWizardAbstract() = default;

// GetServerKind is pure virtual in this class, so neither this nor the texts built on it may be
// called from the constructor.
std::string TZethServerWizardAbstract::GetWizardName() { return std::string(ServerKindToString(GetServerKind())); }

std::string TZethServerWizardAbstract::GetIDString() { return Sys::Format(SWizardIDString, GetWizardName()); }

std::string TZethServerWizardAbstract::GetName() { return Sys::Format(SWizardName, GetWizardName()); }

std::string TZethServerWizardAbstract::GetAuthor() { return std::string(SWizardAuthor); }

std::string TZethServerWizardAbstract::GetComment() { return Sys::Format(SWizardComment, GetWizardName()); }

std::string TZethServerWizardAbstract::GetPage() { return std::string(SWizardAuthor); }

HICON TZethServerWizardAbstract::GetGlyph() {
  if (!FIcon) {
    // The resource name is in capitals: the wizard named "Orvid" looks for "ORVIDICON".
    const auto Bytes = PackageResources().Find(Sys::Format("%sICON", Sys::UpperCase(GetWizardName())));
    FIcon = std::make_unique<TIcon>(TIcon{{Bytes.begin(), Bytes.end()}});
  }
  return std::make_unique<TIcon>(*FIcon);
}

std::shared_ptr<IOTAGalleryCategory> TZethServerWizardAbstract::GetGalleryCategory() {
  return CategoryManager()->FindCategory(SGalleryCategory);
}

bool TZethServerWizardAbstract::BeforeExecute() {
  const auto Group = CurrentProjectGroup();
  // Passing false leaves the user free to refuse, and a refusal ends Execute before the dialog is
  // made.
  return Group == nullptr || Group->CloseModule(false);
}

void TZethServerWizardAbstract::Execute() {
  if (!BeforeExecute()) return;
  // The form is a local run by exec, so the callbacks that capture this are gone before Execute
  // returns.
  TZethGeneralWizardForm Form(
      nullptr, GetServerKind(),
      [this](TServerKind Kind, TProjectCreationSettings& Settings, TProjectKinds Kinds) {
        return FormCreateClicked(Kind, Settings, Kinds);
      },
      [this] { return GetWizardName(); });
  Form.exec();
}

bool TZethServerWizardAbstract::FormCreateClicked(TServerKind ServerKind, TProjectCreationSettings& Settings,
                                                  TProjectKinds ProjectKinds) {
  TServerCreator Creator(ServerKind, Settings, ProjectKinds);
  return Creator.CreateServers();
}

}  // namespace Zeth
