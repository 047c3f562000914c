#include "rest/model/Orvid.Service.Common.h"
