// Errors of criteria queries; everything lives in the header.
#include "orm/core/Corvane.Criteria.Exceptions.h"
