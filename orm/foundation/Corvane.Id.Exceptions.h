// The error an identifier generator raises when the database does not return the id of
// a new row.
#pragma once

#include <string_view>

#include "orm/core/Corvane.Exceptions.h"

namespace Corvane {

class ECannotGetLastInsertId : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(ECannotGetLastInsertId, EOPFBaseException)
  // TableFirst and TableSecond are the two texts the field's table was created with;
  // the message names the table as "<second>.<first>".
  ECannotGetLastInsertId(std::string_view TableFirst, std::string_view TableSecond, std::string_view FieldName)
      : EOPFBaseException(
            Sys::Format("Cannot get Last Insert Id from table %s.%s, field %s.", TableSecond, TableFirst, FieldName)) {}
};

}  // namespace Corvane
