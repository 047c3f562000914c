// Persistence events; everything lives in the header (TEvent is a template).
#include "orm/foundation/Corvane.Events.Manager.h"
