// Out-of-line pieces of the containers: the shared range failure.
#include "core/Trelk.Collections.h"

namespace Trelk::Detail {

void RaiseArgumentOutOfRange() { throw Sys::EArgumentOutOfRangeException("Argument out of range"); }

}  // namespace Trelk::Detail
