// One operation parameter's value to and from URL text, through the URL literal converter
// of its model type, reshaped to the parameter's declared type: dates keep their own type
// identities, byte arrays stay byte arrays, blobs carry bytes, enumerations their own type.
#pragma once

#include <string>
#include <string_view>

#include "rest/model/Orvid.Model.Classes.h"

namespace Orvid {

// The literal of Value for a parameter declared as TypeInfo (a blob gives its bytes).
// EConvertToUrlError ("Cannot serialize value ...") when the converter has no literal.
[[nodiscard]] std::string BindValueToUrl(const Sys::TValue& Value, Sys::PTypeInfo TypeInfo,
                                         const TOrvidTypeConverter& Converter);
// The value of Url for a parameter declared as TypeInfo. EConvertFromUrlError ("Cannot
// deserialize value ...") when the text is no literal or the value does not convert.
[[nodiscard]] Sys::TValue BindUrlToValue(std::string_view Url, Sys::PTypeInfo TypeInfo,
                                         const TOrvidTypeConverter& Converter);

}  // namespace Orvid
