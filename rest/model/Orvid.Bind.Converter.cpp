/*
 * Converts between a value and URL literal text, leaving the literal syntax to the converter
 * passed in. It only reshapes the value before or after that call, so a parsed result has the
 * declared parameter type and not whatever type the literal gave.
 */
#include "rest/model/Orvid.Bind.Converter.h"

#include "orm/foundation/Corvane.Types.Blob.h"
#include "platform/Sys.DateTime.h"

namespace Orvid {

std::string BindValueToUrl(const Sys::TValue& Value, Sys::PTypeInfo TypeInfo, const TOrvidTypeConverter& Converter) {
  Corvane::RegisterBlobType();
  // Both the declared type and the value must be a blob; any other mix goes to the converter
  // unchanged.
  if (TypeInfo != nullptr && TypeInfo == Sys::TypeInfo<Corvane::TBlob>() && Value.IsType<Corvane::TBlob>()) {
    Corvane::TBlob Blob = Value.AsType<Corvane::TBlob>();
    return Converter.ValueToUrl(Sys::TValue::FromBytes(Blob.AsBytes()));
  }
  return Converter.ValueToUrl(Value);
}

Sys::TValue BindUrlToValue(std::string_view Url, Sys::PTypeInfo TypeInfo, const TOrvidTypeConverter& Converter) {
  Corvane::RegisterBlobType();
  const Sys::TValue Parsed = Converter.UrlToValue(Url);
  if (TypeInfo == nullptr) return Parsed;
  if (TypeInfo == Sys::TypeInfo<Sys::TDateTime>()) return Sys::TValue::FromDateTime(Parsed.AsExtended());
  if (TypeInfo == Sys::TypeInfo<Sys::TDate>()) return Sys::TValue::FromDate(Parsed.AsExtended());
  if (TypeInfo == Sys::TypeInfo<Sys::TTime>()) return Sys::TValue::FromTime(Parsed.AsExtended());
  if (TypeInfo == Sys::TypeInfo<Sys::TBytes>()) return Sys::TValue::FromBytes(Parsed.AsBytes());
  if (TypeInfo == Sys::TypeInfo<Corvane::TBlob>()) return Sys::TValue::From(Corvane::TBlob(Parsed.AsBytes()));
  if (TypeInfo->IsEnumeration()) {
    Sys::TValue Result;
    // A failed ordinal conversion becomes the same error as a failed cast below, so callers see
    // one exception carrying the URL text.
    try {
      Result = Sys::TValue::FromOrdinal(TypeInfo, Parsed.AsOrdinal());
    } catch (const Sys::Exception&) {
      throw EConvertFromUrlError(Url);
    }
    return Result;
  }
  Sys::TValue Result;
  if (!Parsed.TryCast(TypeInfo, Result)) throw EConvertFromUrlError(Url);
  return Result;
}

}  // namespace Orvid
