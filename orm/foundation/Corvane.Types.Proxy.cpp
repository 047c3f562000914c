// Proxy declarations; everything lives in the header.
#include "orm/foundation/Corvane.Types.Proxy.h"
