// Free functions over tagged values (TValue), named after the TValue operation they
// forward to, for code that reaches values only through them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Sys.Value.h"

namespace Trelk {

[[nodiscard]] std::string TValue_ToString(const Sys::TValue& V);
// True for an array value (dynamic arrays, byte arrays, variant arrays).
[[nodiscard]] bool TValue_IsArray(const Sys::TValue& V);
[[nodiscard]] std::int64_t TValue_GetArrayLength(const Sys::TValue& V);
[[nodiscard]] Sys::TValue TValue_GetArrayElement(const Sys::TValue& V, std::int64_t Index);
[[nodiscard]] std::string TValue_AsString(const Sys::TValue& V);
[[nodiscard]] std::int32_t TValue_AsInteger(const Sys::TValue& V);
[[nodiscard]] std::int64_t TValue_AsOrdinal(const Sys::TValue& V);
[[nodiscard]] bool TValue_AsBoolean(const Sys::TValue& V);
[[nodiscard]] double TValue_AsExtended(const Sys::TValue& V);
// An empty value gives 0; a value that does not convert raises Sys::EInvalidCast.
[[nodiscard]] double TValue_AsDouble(const Sys::TValue& V);
// An empty value gives no bytes; a value that does not convert raises Sys::EInvalidCast.
[[nodiscard]] Sys::TBytes TValue_AsBytes(const Sys::TValue& V);
// Values whose type identity tells date-time, date and time apart.
[[nodiscard]] Sys::TValue TValue_FromDateTime(double D);
[[nodiscard]] Sys::TValue TValue_FromDate(double D);
[[nodiscard]] Sys::TValue TValue_FromTime(double T);
[[nodiscard]] Sys::TValue TValue_FromBytes(const Sys::TBytes& B);

}  // namespace Trelk
