// Criteria name records; everything lives in the header.
#include "orm/criteria/Corvane.Criteria.Dictionary.h"
