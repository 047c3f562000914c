// The client shell is declared whole in its header; its requests have no native work.
#include "rest/model/Orvid.Web.Client.h"
