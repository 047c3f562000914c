// Errors of nullable values and proxies; everything lives in the header.
#include "orm/foundation/Corvane.Types.Exceptions.h"
