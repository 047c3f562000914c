// Nullable<T> is a template; this unit registers the nullables of the built-in types.
#include "orm/foundation/Corvane.Types.Nullable.h"

namespace Corvane {

void RegisterNullableTypes() {
  RegisterNullable<std::string>();
  RegisterNullable<std::int8_t>();
  RegisterNullable<std::uint8_t>();
  RegisterNullable<std::int16_t>();
  RegisterNullable<std::uint16_t>();
  RegisterNullable<std::int32_t>();
  RegisterNullable<std::uint32_t>();
  RegisterNullable<std::int64_t>();
  RegisterNullable<bool>();
  RegisterNullable<double>();
  RegisterNullable<Sys::Currency>();
  RegisterNullable<Sys::TDateTime>();
  RegisterNullable<Sys::TDate>();
  RegisterNullable<Sys::TTime>();
  RegisterNullable<Sys::TGUID>();
}

}  // namespace Corvane
