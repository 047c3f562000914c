// TBaseAutomapping is abstract; everything lives in the header.
#include "orm/core/Corvane.Mapping.AutomappingBase.h"
