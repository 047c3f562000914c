// The wizards of the package, one per server kind, and their registration with the IDE when
// the package loads.
#pragma once

#include "design/wizard/ui/Zeth.ServerWizard.WizardAbstract.h"

namespace Zeth {

template <TServerKind Kind>
class TZethServerWizard : public TZethServerWizardAbstract {
 public:
  TServerKind GetServerKind() override { return Kind; }
};

using TZethTavikServerWizard = TZethServerWizard<TServerKind::skTavik>;
using TZethOrvidServerWizard = TZethServerWizard<TServerKind::skOrvid>;
using TZethDalvetServerWizard = TZethServerWizard<TServerKind::skDalvet>;
using TZethConnectionModuleWizard = TZethServerWizard<TServerKind::skStandAloneConnModule>;

// Package load: makes the dialog's fonts and registers the four wizards with the IDE (whose
// services must be set). Package unload: removes them again and frees the fonts.
void Register();
void Unregister();

}  // namespace Zeth
