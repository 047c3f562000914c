// TList<T> and TObjectList<T> are templates; their descriptors are made by
// Sys::Detail::CreateListType on first use. Nothing to compile here.
#include "platform/Sys.Collections.h"
