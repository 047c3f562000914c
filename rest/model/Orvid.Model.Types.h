// The sixteen primitive types every model shares, and the literal form of their values:
// the text that stands for a value in a URL (keys, query parameters, filter values).
// Converters between run-time values and URL text are Orvid.Types.Converters'.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Trelk.Utils.h"
#include "platform/Sys.Decimal.h"
#include "platform/Sys.Guid.h"
#include "platform/Sys.Variant.h"
#include "rest/model/Orvid.Model.Classes.h"

namespace Orvid {

// Text between single quotes; inner quotes are not doubled.
[[nodiscard]] std::string LiteralQuote(std::string_view Text);
// Strips one pair of enclosing single quotes (inner quotes are not un-doubled); false,
// and Text unchanged, when Text is shorter than 2 or not enclosed in quotes.
[[nodiscard]] bool LiteralUnquote(std::string& Text);

// Every type parses with LiteralToValue (false for text that is no literal of the type)
// and formats with ValueToLiteral. The types are immutable and shared by all threads.

class TOrvidBinaryType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Binary"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtBinary; }
  // Base64, decoded leniently: any text yields bytes.
  [[nodiscard]] bool LiteralToValue(std::string_view Text, Sys::TBytes& Value) const;
  [[nodiscard]] bool ValueToLiteral(const Sys::TBytes& Value, std::string& Text) const;
};

class TOrvidBooleanType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Boolean"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtBoolean; }
  // "true" or "false" in any letter case.
  [[nodiscard]] bool LiteralToValue(std::string_view Text, bool& Value) const;
  [[nodiscard]] bool ValueToLiteral(bool Value, std::string& Text) const;
};

// A 32-bit integer literal of which the low 8 bits are kept ("300" gives 44).
class TOrvidByteType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Byte"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtByte; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, std::uint8_t& Value) const;
  [[nodiscard]] bool ValueToLiteral(std::uint8_t Value, std::string& Text) const;
};

class TOrvidSByteType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "SByte"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtSByte; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, std::int8_t& Value) const;
  [[nodiscard]] bool ValueToLiteral(std::int8_t Value, std::string& Text) const;
};

// Int16 values travel as 32-bit integers and are not narrowed.
class TOrvidInt16Type : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Int16"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtInt16; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, std::int32_t& Value) const;
  [[nodiscard]] bool ValueToLiteral(std::int32_t Value, std::string& Text) const;
};

class TOrvidInt32Type : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Int32"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtInt32; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, std::int32_t& Value) const;
  [[nodiscard]] bool ValueToLiteral(std::int32_t Value, std::string& Text) const;
};

class TOrvidInt64Type : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Int64"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtInt64; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, std::int64_t& Value) const;
  [[nodiscard]] bool ValueToLiteral(std::int64_t Value, std::string& Text) const;
};

// Invariant number text: "." decimal separator, no grouping; written with the fewest
// digits that read back as the same double.
class TOrvidDoubleType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Double"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtDouble; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, double& Value) const;
  [[nodiscard]] bool ValueToLiteral(double Value, std::string& Text) const;
};

// Fixed-point text with "." and at most four decimals, no grouping.
class TOrvidCurrencyType : public TOrvidPrimitiveType {
 public:
  TOrvidCurrencyType();
  [[nodiscard]] std::string GetName() const override { return "Currency"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtCurrency; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, Sys::Currency& Value) const;
  [[nodiscard]] bool ValueToLiteral(Sys::Currency Value, std::string& Text) const;
  [[nodiscard]] const Trelk::TFormatSettings& FormatSettings() const noexcept { return FFormatSettings; }

 private:
  Trelk::TFormatSettings FFormatSettings;
};

// Date and time values are date-time serials; the literals are ISO 8601.
class TOrvidDateTimeType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "DateTime"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtDateTime; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, double& Value) const;
  [[nodiscard]] bool ValueToLiteral(double Value, std::string& Text) const;
};

class TOrvidDateType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Date"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtDate; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, double& Value) const;
  [[nodiscard]] bool ValueToLiteral(double Value, std::string& Text) const;
};

class TOrvidTimeType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Time"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtTime; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, double& Value) const;
  [[nodiscard]] bool ValueToLiteral(double Value, std::string& Text) const;
};

// Braced or bare text reads; the bare 36-character upper-case form is written.
class TOrvidGuidType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Guid"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtGuid; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, Sys::TGUID& Value) const;
  [[nodiscard]] bool ValueToLiteral(const Sys::TGUID& Value, std::string& Text) const;
};

// The text itself, both ways; quoting is the converters' business.
class TOrvidStringType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "String"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtText; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, std::string& Value) const;
  [[nodiscard]] bool ValueToLiteral(std::string_view Value, std::string& Text) const;
};

// Streams have no literal form.
class TOrvidStreamType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Stream"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtStream; }
};

// "null", a Boolean, an Int32, an Int64, a Double or a single-quoted string, tried in
// that order.
class TOrvidVariantType : public TOrvidPrimitiveType {
 public:
  [[nodiscard]] std::string GetName() const override { return "Variant"; }
  [[nodiscard]] TXTypeKind GetTypeKind() const override { return TXTypeKind::xtVariant; }
  [[nodiscard]] bool LiteralToValue(std::string_view Text, Sys::Variant& Value) const;
  // Fails for dates and every kind without a literal form.
  [[nodiscard]] bool ValueToLiteral(const Sys::Variant& Value, std::string& Text) const;
};

// The process-wide set of primitive types, created on first use (thread-safe) and
// living until the program ends. Owns the sixteen types.
class TOrvidPrimitiveTypes : public Sys::TObject {
 public:
  [[nodiscard]] static TOrvidPrimitiveTypes& Instance();

  // The type whose name equals Name without regard to ASCII letter case; nullptr
  // otherwise (no trimming, no qualified names).
  [[nodiscard]] TOrvidPrimitiveType* Find(std::string_view Name) const noexcept;

  [[nodiscard]] TOrvidBinaryType* BinaryType() const noexcept { return FBinaryType.get(); }
  [[nodiscard]] TOrvidBooleanType* BooleanType() const noexcept { return FBooleanType.get(); }
  [[nodiscard]] TOrvidByteType* ByteType() const noexcept { return FByteType.get(); }
  [[nodiscard]] TOrvidDateTimeType* DateTimeType() const noexcept { return FDateTimeType.get(); }
  [[nodiscard]] TOrvidDateType* DateType() const noexcept { return FDateType.get(); }
  [[nodiscard]] TOrvidDoubleType* DoubleType() const noexcept { return FDoubleType.get(); }
  [[nodiscard]] TOrvidInt16Type* Int16Type() const noexcept { return FInt16Type.get(); }
  [[nodiscard]] TOrvidInt32Type* Int32Type() const noexcept { return FInt32Type.get(); }
  [[nodiscard]] TOrvidInt64Type* Int64Type() const noexcept { return FInt64Type.get(); }
  [[nodiscard]] TOrvidSByteType* SByteType() const noexcept { return FSByteType.get(); }
  [[nodiscard]] TOrvidStringType* StringType() const noexcept { return FStringType.get(); }
  [[nodiscard]] TOrvidTimeType* TimeType() const noexcept { return FTimeType.get(); }
  [[nodiscard]] TOrvidStreamType* StreamType() const noexcept { return FStreamType.get(); }
  [[nodiscard]] TOrvidGuidType* GuidType() const noexcept { return FGuidType.get(); }
  [[nodiscard]] TOrvidCurrencyType* CurrencyType() const noexcept { return FCurrencyType.get(); }
  [[nodiscard]] TOrvidVariantType* VariantType() const noexcept { return FVariantType.get(); }

 private:
  TOrvidPrimitiveTypes();

  std::unique_ptr<TOrvidBinaryType> FBinaryType;
  std::unique_ptr<TOrvidBooleanType> FBooleanType;
  std::unique_ptr<TOrvidByteType> FByteType;
  std::unique_ptr<TOrvidDateTimeType> FDateTimeType;
  std::unique_ptr<TOrvidDateType> FDateType;
  std::unique_ptr<TOrvidDoubleType> FDoubleType;
  std::unique_ptr<TOrvidInt16Type> FInt16Type;
  std::unique_ptr<TOrvidInt32Type> FInt32Type;
  std::unique_ptr<TOrvidInt64Type> FInt64Type;
  std::unique_ptr<TOrvidSByteType> FSByteType;
  std::unique_ptr<TOrvidStringType> FStringType;
  std::unique_ptr<TOrvidTimeType> FTimeType;
  std::unique_ptr<TOrvidStreamType> FStreamType;
  std::unique_ptr<TOrvidGuidType> FGuidType;
  std::unique_ptr<TOrvidCurrencyType> FCurrencyType;
  std::unique_ptr<TOrvidVariantType> FVariantType;
  std::array<TOrvidPrimitiveType*, 16> FAll{};  // in registration order, for Find
};

}  // namespace Orvid
