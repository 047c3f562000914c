// Errors the database drivers raise when a closed connection or transaction is used.
#pragma once

#include "orm/core/Corvane.Exceptions.h"

namespace Corvane {

SYS_DECLARE_EXCEPTION_MSG(ETransactionNotOpen, EOPFBaseException,
                          "Cannot commit or rollback. Transaction is not open.");
SYS_DECLARE_EXCEPTION_MSG(EConnectionNotOpen, EOPFBaseException, "Cannot perform operation, connection is not open.");

}  // namespace Corvane
