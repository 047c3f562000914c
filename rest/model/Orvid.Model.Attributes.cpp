#include "rest/model/Orvid.Model.Attributes.h"
