#include "orm/foundation/Corvane.Schema.Exceptions.h"
