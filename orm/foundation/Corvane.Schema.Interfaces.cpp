#include "orm/foundation/Corvane.Schema.Interfaces.h"
