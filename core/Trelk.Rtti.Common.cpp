// Forwarders over TValue.
#include "core/Trelk.Rtti.Common.h"

namespace Trelk {

// Stateless forwarders: each passes its arguments unchanged to one TValue member or static factory
// and returns the result, so conversion rules and exceptions are TValue's own.
std::string TValue_ToString(const Sys::TValue& V) { return V.ToString(); }
bool TValue_IsArray(const Sys::TValue& V) { return V.IsArray(); }
std::int64_t TValue_GetArrayLength(const Sys::TValue& V) { return V.GetArrayLength(); }
// Index goes on unchecked, in the 64-bit type TValue_GetArrayLength returns, so a loop over the
// length needs no narrowing.
Sys::TValue TValue_GetArrayElement(const Sys::TValue& V, std::int64_t Index) { return V.GetArrayElement(Index); }
std::string TValue_AsString(const Sys::TValue& V) { return V.AsString(); }
std::int32_t TValue_AsInteger(const Sys::TValue& V) { return V.AsInteger(); }
std::int64_t TValue_AsOrdinal(const Sys::TValue& V) { return V.AsOrdinal(); }
bool TValue_AsBoolean(const Sys::TValue& V) { return V.AsBoolean(); }
double TValue_AsExtended(const Sys::TValue& V) { return V.AsExtended(); }
// The header's promises for empty and unconvertible values rest on AsType here, not on AsExtended.
double TValue_AsDouble(const Sys::TValue& V) { return V.AsType<double>(); }
Sys::TBytes TValue_AsBytes(const Sys::TValue& V) { return V.AsBytes(); }
// All three take a plain double, so swapping factories would still compile but change the value's
// type identity.
Sys::TValue TValue_FromDateTime(double D) { return Sys::TValue::FromDateTime(D); }
Sys::TValue TValue_FromDate(double D) { return Sys::TValue::FromDate(D); }
Sys::TValue TValue_FromTime(double T) { return Sys::TValue::FromTime(T); }
Sys::TValue TValue_FromBytes(const Sys::TBytes& B) { return Sys::TValue::FromBytes(B); }

}  // namespace Trelk
