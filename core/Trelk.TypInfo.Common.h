// Free functions over type information, named after the platform functions they forward to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Sys.Value.h"

namespace Trelk {

[[nodiscard]] std::string GetTypeName_(Sys::PTypeInfo TypeInfo);
// "" for an ordinal outside the members.
[[nodiscard]] std::string GetEnumName_(Sys::PTypeInfo TypeInfo, std::int64_t Value);
// -1 when Name is no member.
[[nodiscard]] std::int64_t GetEnumValue_(Sys::PTypeInfo TypeInfo, std::string_view Name);

}  // namespace Trelk
