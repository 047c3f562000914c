#include "orm/foundation/Corvane.Json.Settings.h"
