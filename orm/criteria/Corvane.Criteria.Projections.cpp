// Projection factories; everything lives in the header.
#include "orm/criteria/Corvane.Criteria.Projections.h"
