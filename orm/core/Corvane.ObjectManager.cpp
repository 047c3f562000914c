// The object manager; the criteria-running contract lives in the header.
#include "orm/core/Corvane.ObjectManager.h"
