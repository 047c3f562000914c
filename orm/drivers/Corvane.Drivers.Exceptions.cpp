// Driver errors; everything lives in the header.
#include "orm/drivers/Corvane.Drivers.Exceptions.h"
