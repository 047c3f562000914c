// Error bases of the ORM; everything lives in the header.
#include "orm/core/Corvane.Exceptions.h"
