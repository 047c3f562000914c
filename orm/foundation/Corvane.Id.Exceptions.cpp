// Identifier errors; everything lives in the header.
#include "orm/foundation/Corvane.Id.Exceptions.h"
