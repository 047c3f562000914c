// Registration of the package's wizards.
#include "design/wizard/ui/Zeth.ServerWizard.Wizards.h"

#include <vector>

#include "design/wizard/ui/Zeth.ServerWizard.PlatformFonts.h"
#include "platform/Sys.Exceptions.h"

namespace Zeth {
namespace {

// Registers the four wizards and keeps the indexes the IDE returned, since removal goes by index.
// Register fills the list and Unregister empties it, so the two calls belong in pairs, with the
// IDE's services still set during both.
std::vector<std::int32_t>& Registered() {
  static std::vector<std::int32_t> Indexes;
  return Indexes;
}

std::shared_ptr<IOTAWizardServices> WizardServices() {
  const auto Services = BorlandIDEServices();
  Sys::Assert(Services != nullptr, "The IDE's services are not available");
  return Services->WizardServices();
}

}  // namespace

void Register() {
  // The window look of this platform is that of Vista and later.
  TWindowsPlatformFonts::Initialize(6);
  const auto Services = WizardServices();
  auto& Indexes = Registered();
  Indexes.push_back(Services->AddWizard(std::make_shared<TZethTavikServerWizard>()));
  Indexes.push_back(Services->AddWizard(std::make_shared<TZethOrvidServerWizard>()));
  Indexes.push_back(Services->AddWizard(std::make_shared<TZethDalvetServerWizard>()));
  Indexes.push_back(Services->AddWizard(std::make_shared<TZethConnectionModuleWizard>()));
}

void Unregister() {
  // Without services there is nothing to remove the wizards from, but the list and the fonts are
  // still released.
  if (const auto Services = BorlandIDEServices())
    for (const std::int32_t Index : Registered()) Services->WizardServices()->RemoveWizard(Index);
  // A later Register must start from an empty list, or stale indexes would be removed with the new
  // ones.
  Registered().clear();
  TWindowsPlatformFonts::Finalize();
}

}  // namespace Zeth
