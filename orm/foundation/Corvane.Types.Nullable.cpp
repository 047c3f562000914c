// Nullable<T> is a template; everything lives in the header.
#include "orm/foundation/Corvane.Types.Nullable.h"
