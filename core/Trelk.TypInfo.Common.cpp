// Forwarders over type information.
#include "core/Trelk.TypInfo.Common.h"

namespace Trelk {

// Offers type-name and enum lookups in this namespace by passing each call unchanged to Sys, which
// alone decides how unknown input is answered.
std::string GetTypeName_(Sys::PTypeInfo TypeInfo) { return Sys::GetTypeName(TypeInfo); }
std::string GetEnumName_(Sys::PTypeInfo TypeInfo, std::int64_t Value) { return Sys::GetEnumName(TypeInfo, Value); }
std::int64_t GetEnumValue_(Sys::PTypeInfo TypeInfo, std::string_view Name) { return Sys::GetEnumValue(TypeInfo, Name); }

}  // namespace Trelk
