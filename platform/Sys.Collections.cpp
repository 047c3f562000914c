#include "platform/Sys.Collections.h"
