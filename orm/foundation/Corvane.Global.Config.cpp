// The process-wide ORM settings and their defaults.
#include "orm/foundation/Corvane.Global.Config.h"

namespace Corvane {

TGlobalConfigs& TGlobalConfigs::GetInstance() {
  static TGlobalConfigs Instance;  // created once, even when first uses race
  return Instance;
}

void TGlobalConfigs::Load() {
  using enum TCascadeType;
  FMapStringToNationalChar = false;
  FSimuleStatements = false;
  FMaxEagerFetchDepth = 3;
  FTightStringEnumLength = true;
  FAutoMappingMode = TAutomappingMode::ByClass;
  FAutoMappingDefaultCascade = TCascadeTypes{SaveUpdate, Merge, Refresh, Flush, Evict};
  FDefaultStringColWidth = 255;
  FAutoMappingDefaultCascadeManyValued = TCascadeTypes{SaveUpdate, Merge, Remove, Refresh, Flush, Evict};
  FUseTransactionsInManager = true;
}

}  // namespace Corvane
