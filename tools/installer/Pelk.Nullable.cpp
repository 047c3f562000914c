// Nullable is a template: everything lives in the header.
#include "tools/installer/Pelk.Nullable.h"
