// TMappingStrategy is abstract; everything lives in the header.
#include "orm/foundation/Corvane.Mapping.Strategy.h"
