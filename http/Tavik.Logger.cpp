#include "http/Tavik.Logger.h"
