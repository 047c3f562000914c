// Errors of nullable values and of the lazy-loading proxy and blob machinery.
#pragma once

#include <string>
#include <string_view>

#include "orm/core/Corvane.Exceptions.h"

namespace Corvane {

SYS_DECLARE_EXCEPTION_MSG(ENullValueException, EOPFBaseException, "Nullable: Cannot operate with SNull value.");

// Reading the value of a null Nullable<T>; the message names T as reflection names it.
class ENullConvertExceptionBase : public EOPFBaseException {
  SYS_EXCEPTION_CLASS(ENullConvertException, EOPFBaseException)
  explicit ENullConvertExceptionBase(std::string_view TypeName)
      : EOPFBaseException("Nullable: Cannot convert SNull into " + std::string(TypeName) + ".") {}
};

template <class T>
class ENullConvertException : public ENullConvertExceptionBase {
 public:
  ENullConvertException();  // defined in Corvane.Types.Nullable.h, where T's name is known
};

// A proxy asked to load its value without an object manager; names the target class.
SYS_DECLARE_EXCEPTION_MSG(EObjectManagerNotSet, EOPFBaseException,
                          "Proxy: Object Manager not set on proxy attribute pointing to class %s.");
SYS_DECLARE_EXCEPTION_MSG(EBlobObjectManagerNotSet, EOPFBaseException,
                          "Blob: Object Manager not set on blob attribute");
CORVANE_DECLARE_INTERNAL_ERROR(ETypesInternalError, EOPFInternalError);

}  // namespace Corvane
