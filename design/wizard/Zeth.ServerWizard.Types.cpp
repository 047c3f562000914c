// Texts of the server and project kinds.
#include "design/wizard/Zeth.ServerWizard.Types.h"

namespace Zeth {

// Maps the two kind enumerations to fixed texts through switches without a default branch; a value
// outside the enumerators, such as one cast from a larger integer, falls out of its switch and
// yields "ERROR" instead of failing.
std::string_view ServerKindToString(TServerKind Kind) noexcept {
  switch (Kind) {
    case TServerKind::skTavik: return "Tavik";
    case TServerKind::skOrvid: return "Orvid";
    case TServerKind::skDalvet: return "Dalvet";
    case TServerKind::skStandAloneConnModule: return "Connection";
  }
  return "ERROR";
}

std::string_view ProjectKindToString(TProjectKind Kind) noexcept {
  switch (Kind) {
    case TProjectKind::pkVCL: return "VCL";
    case TProjectKind::pkFMX: return "FMX";
    case TProjectKind::pkService: return "Service";
    case TProjectKind::pkConsole: return "Console";
  }
  return "ERROR";
}

}  // namespace Zeth
