// The master-object value.
#include "orm/foundation/Corvane.Types.MasterObjectValue.h"

namespace Corvane {

TMasterObjectValue DummyMasterObject() { return TMasterObjectValue{}; }

}  // namespace Corvane
