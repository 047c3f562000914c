// Errors raised by criteria queries: their projections, criterions, orders, result rows
// and the criteria tree itself.
#pragma once

#include "orm/core/Corvane.Exceptions.h"

namespace Corvane {

// Declares the error classes of criteria queries, each pairing its message template with the base
// EOPFBaseException, so one handler for that base catches them all.
SYS_DECLARE_EXCEPTION_MSG(EAliasNotFound, EOPFBaseException, "Alias \"%s\" not found in criteria");
SYS_DECLARE_EXCEPTION_MSG(ECriteriaNotProjection, EOPFBaseException, "Cannot list values: criteria has no projection");
// The placeholder takes an integer count: 3 gives "query returned 3 items".
SYS_DECLARE_EXCEPTION_MSG(EResultsNotUnique, EOPFBaseException, "Result is not unique: query returned %d items");
SYS_DECLARE_EXCEPTION_MSG(ENotGroupProjection, EOPFBaseException, "Projection cannot be used in a GROUP BY clause");
// The indexed placeholders reverse the sentence order: argument 0 is the dialect and argument 1
// the field type, so "SQLite", "ftTime" reads "Field type ftTime is not supported by SQL dialect
// SQLite".
SYS_DECLARE_EXCEPTION_MSG(EUnsupportedFieldType, EOPFBaseException,
                          "Field type %1:s is not supported by SQL dialect %0:s");
SYS_DECLARE_EXCEPTION_MSG(ETypesNotEqualInWhenCondition, EOPFBaseException,
                          "Types of the Then and Else results of a conditional projection differ");
// Without indexes the arguments fill in order, function name first and dialect second, the
// opposite of EUnsupportedFieldType.
SYS_DECLARE_EXCEPTION_MSG(ESQLFunctionNotFound, EOPFBaseException,
                          "SQL function \"%s\" not registered for SQL dialect %s");
SYS_DECLARE_EXCEPTION_MSG(ESQLFunctionNotBoolean, EOPFBaseException,
                          "SQL function \"%s\" does not return a Boolean value");
SYS_DECLARE_EXCEPTION_MSG(EIncorrectValueTypePairsInSQLCondition, EOPFBaseException,
                          "SQL condition needs as many parameter types as parameter values");
SYS_DECLARE_EXCEPTION_MSG(ECriteriaResultPropertyNotFound, EOPFBaseException,
                          "Property \"%s\" not found in criteria result");

}  // namespace Corvane
