#include "http/Tavik.HttpServer.Context.h"
