/*
 * Holds a value tagged with a type code and converts it on demand. Scalars sit in the object
 * itself, while text, arrays and decimals live in FText, FArray and FBcd, and FType tells which of
 * them is meaningful. The As methods switch on that code; AsInt64, AsDouble and AsDateTime serve
 * as the common routes on which the others fall back. Empty reads as zero or blank, whereas Null
 * throws a cast error, and a number that does not fit its target generally throws an overflow
 * error. VarAsType chooses the As method for a given code, and typed arrays use it to keep their
 * elements uniform.
 */
#include "platform/Sys.Variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Sys.Text.h"

namespace Sys {

namespace {

bool IsSignedKind(TVarType T) noexcept {
  return T == varShortInt || T == varSmallint || T == varInteger || T == varInt64;
}
bool IsUnsignedKind(TVarType T) noexcept { return T == varByte || T == varWord || T == varUInt32 || T == varUInt64; }
// These are the element types CreateArray accepts. Empty, Null and array codes are left out, so
// arrays nest only as elements of a varVariant array.
bool IsScalarElementKind(TVarType T) noexcept {
  return IsSignedKind(T) || IsUnsignedKind(T) || T == varSingle || T == varDouble || T == varCurrency || T == varDate ||
         T == varBoolean || T == varString || T == varFMTBcd || T == varSQLTimeStamp || T == varVariant;
}

// The plus sign is removed first because from_chars does not accept one. The whole text must be
// used up, so "12abc" fails, and the finite check turns down "inf" and "nan", which from_chars
// would take. V is meaningful only when the result is true.
bool ParseDouble(std::string_view S, double& V) noexcept {
  if (!S.empty() && S[0] == '+') S.remove_prefix(1);
  if (S.empty() || S[0] == '+' || S[0] == ' ') return false;
  const auto [Ptr, Ec] = std::from_chars(S.data(), S.data() + S.size(), V, std::chars_format::general);
  return Ec == std::errc() && Ptr == S.data() + S.size() && std::isfinite(V);
}

// "hh:nn[:ss[.fff]]" up to the end of the scanner's text, as a time of day.
bool ReadTimeToEnd(TIsoScanner& Scan, TDateTime& T) noexcept {
  TIsoTime Time;
  return Scan.ReadTime(Time, TIsoScanner::TFraction::Truncate) && Scan.AtEnd() &&
         TryEncodeTime(Time.Hour, Time.Minute, Time.Second, Time.MSec, T);
}

// ISO-style date-time text: "yyyy-mm-dd", optionally followed by " " or "T" and a
// time, or a time alone.
bool ParseDateTimeText(std::string_view S, TDateTime& Result) noexcept {
  TIsoScanner Scan(S);
  TDateTime T;
  // A colon in third place marks a time alone, since a date has a year digit there: "12:30"
  // against "2024-01-05". Five characters is the length of the shortest time.
  if (S.size() >= 5 && S[2] == ':') {
    if (!ReadTimeToEnd(Scan, T)) return false;
    Result = T;
    return true;
  }
  TDateTime Day;
  if (!Scan.ReadDate(Day)) return false;
  if (Scan.AtEnd()) {
    Result = Day;
    return true;
  }
  // One separator must stand between date and time; anything else after the date makes the text
  // invalid.
  if (!Scan.Skip(' ') && !Scan.Skip('T')) return false;
  // Day 2 at 06:00 gives 2.25, but day -2 at 06:00 gives -2.25 and not -1.75.
  if (!ReadTimeToEnd(Scan, T)) return false;
  // Before 1899-12-30 the time of day is the fraction below the day, as EncodeDateTime has it.
  Result = TDateTime(Day.Value < 0 ? Day.Value - T.Value : Day.Value + T.Value);
  return true;
}

std::string DateTimeText(double Serial) {
  const double Whole = std::trunc(Serial);
  int H, N, S, Ms;
  DecodeTime(Serial, H, N, S, Ms);
  // The decoded fields are tested, not the fraction, so the decision always agrees with the digits
  // that would be printed.
  const bool HasTime = H != 0 || N != 0 || S != 0 || Ms != 0;
  if (Whole == 0 && HasTime) return FormatDateTime(Ms != 0 ? "hh:nn:ss.zzz" : "hh:nn:ss", Serial);
  if (!HasTime) return FormatDateTime("yyyy-mm-dd", Serial);
  return FormatDateTime(Ms != 0 ? "yyyy-mm-dd hh:nn:ss.zzz" : "yyyy-mm-dd hh:nn:ss", Serial);
}

// Rounds halves to even and checks the 64-bit range; false when it does not fit.
bool RoundToInt64(double V, std::int64_t& Out) noexcept {
  if (!std::isfinite(V)) return false;
  // In the default rounding mode, 2.5 gives 2 and 3.5 gives 4.
  const double R = std::nearbyint(V);
  // The upper bound is strict because 2^63 is a valid double but one too many for int64_t, and the
  // cast would be undefined. The largest int64_t has no exact double, so it cannot serve as the
  // limit.
  if (!(R >= -9223372036854775808.0 && R < 9223372036854775808.0)) return false;
  Out = static_cast<std::int64_t>(R);
  return true;
}

}  // namespace

Variant::Variant(const TBcd& Value) : FType(varFMTBcd), FInt(0), FBcd(std::make_unique<TBcd>(Value)) {}

Variant::Variant(std::span<const std::uint8_t> Bytes)
    : FType(varArray | varByte), FInt(0), FArray(std::make_unique<TArrayData>()) {
  FArray->ElementType = varByte;
  FArray->Bytes.assign(Bytes.begin(), Bytes.end());
}

// Arrays and decimals are cloned, so each variant owns its payload and PutElement on one copy
// leaves the others alone.
void Variant::CopyFrom(const Variant& Other) {
  FType = Other.FType;
  FStamp = Other.FStamp;  // the widest union member: copies whichever is active
  FText = Other.FText;
  FArray = Other.FArray ? std::make_unique<TArrayData>(*Other.FArray) : nullptr;
  FBcd = Other.FBcd ? std::make_unique<TBcd>(*Other.FBcd) : nullptr;
}

Variant::Variant(const Variant& Other) : FInt(0) { CopyFrom(Other); }

Variant& Variant::operator=(const Variant& Other) {
  if (this != &Other) CopyFrom(Other);
  return *this;
}

// Always throws. Many switch cases end with this call and have no return or break after it, so
// they depend on it never coming back.
void Variant::CastError(TVarType Target) const {
  throw EVariantTypeCastError(VarTypeAsText(FType), VarTypeAsText(Target));
}

// Fractions are rounded, not cut off, with halves going to the even neighbour. Null and arrays
// reach the default case and throw.
std::int64_t Variant::AsInt64() const {
  std::int64_t R = 0;
  switch (FType) {
    case varEmpty: return 0;
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64: return FInt;
    case varByte:
    case varWord:
    case varUInt32: return static_cast<std::int64_t>(FUInt);
    case varUInt64:
      // The upper half of the unsigned range would turn negative in the cast, so it is refused.
      if (FUInt > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varInt64));
      return static_cast<std::int64_t>(FUInt);
    case varBoolean: return FBool ? 1 : 0;
    case varSingle:
    case varDouble:
    case varDate:
      if (!RoundToInt64(FDouble, R)) throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varInt64));
      return R;
    case varCurrency: {
      // Exact: the scaled integer divided by 10000, halves to even.
      std::int64_t Q = FInt / Currency::Scale, Rem = FInt % Currency::Scale;
      // For 2.5 the stored 25000 splits into 2 and 5000; twice the remainder equals the scale and
      // 2 is even, so it stays 2. For 3.5 the quotient 3 is odd and becomes 4. The direction comes
      // from FInt because the quotient can be 0: -0.7 has quotient 0 and must still become -1.
      const std::int64_t Twice = 2 * (Rem < 0 ? -Rem : Rem);
      if (Twice > Currency::Scale || (Twice == Currency::Scale && Q % 2 != 0)) Q += FInt < 0 ? -1 : 1;
      return Q;
    }
    case varFMTBcd: {
      std::int64_t Whole = 0;
      try {
        Whole = FBcd->ToInt64();
      } catch (const EConvertError&) {
        throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varInt64));
      }
      // Comparing back shows whether there was a fraction. Whole numbers return here exactly, even
      // beyond the 53 bits a double can hold; the others are rounded through a double.
      if (TBcd::FromInt64(Whole) == *FBcd) return Whole;
      if (!RoundToInt64(FBcd->ToDouble(), R))
        throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varInt64));
      return R;
    }
    case varSQLTimeStamp:
      if (!RoundToInt64(AsDateTime().Value, R)) CastError(varInt64);
      return R;
    case varString: {
      // Integer text is tried first to keep all its digits: "9007199254740993" would lose its last
      // unit as a double. Text such as "2.5" fails here and is rounded below.
      if (TryStrToInt64(FText, R)) return R;
      double D;
      if (ParseDouble(FText, D)) {
        if (!RoundToInt64(D, R)) throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varInt64));
        return R;
      }
      CastError(varInt64);
    }
    default: CastError(varInt64);
  }
}

// The range is checked after rounding, so 2147483647.4 still fits and 2147483648 throws.
std::int32_t Variant::AsInteger() const {
  const std::int64_t V = AsInt64();
  if (V < std::numeric_limits<std::int32_t>::min() || V > std::numeric_limits<std::int32_t>::max())
    throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varInteger));
  return static_cast<std::int32_t>(V);
}

std::uint64_t Variant::AsUInt64() const {
  if (FType == varUInt64 || FType == varByte || FType == varWord || FType == varUInt32) return FUInt;
  if (FType == varString) {
    std::uint64_t U;
    // Reading the text as unsigned first admits values up to 2^64-1, which AsInt64 would refuse.
    // Text such as "-1" or "2.5" is not accepted here and goes on to the signed route.
    const auto [Ptr, Ec] = std::from_chars(FText.data(), FText.data() + FText.size(), U);
    if (!FText.empty() && Ec == std::errc() && Ptr == FText.data() + FText.size()) return U;
  }
  // The remaining types pass through the signed range, so a double of 2^63 or more overflows here
  // although it might fit the result.
  const std::int64_t V = AsInt64();
  if (V < 0) throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varUInt64));
  return static_cast<std::uint64_t>(V);
}

// 64-bit integers beyond 2^53 may be rounded to the nearest double.
double Variant::AsDouble() const {
  switch (FType) {
    case varEmpty: return 0;
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64: return static_cast<double>(FInt);
    case varByte:
    case varWord:
    case varUInt32:
    case varUInt64: return static_cast<double>(FUInt);
    case varBoolean: return FBool ? 1 : 0;
    case varSingle:
    case varDouble:
    case varDate: return FDouble;
    case varCurrency: return Currency::FromScaled(FInt).ToDouble();
    case varFMTBcd: return FBcd->ToDouble();
    case varSQLTimeStamp: return AsDateTime().Value;
    case varString: {
      double D;
      if (ParseDouble(FText, D)) return D;
      CastError(varDouble);
    }
    default: CastError(varDouble);
  }
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty: return false;
    case varBoolean: return FBool;
    case varString: {
      // The two words are tried before numbers, so "0" is false, "2" is true and text that is
      // neither a word nor a number throws.
      if (SameText(FText, "true")) return true;
      if (SameText(FText, "false")) return false;
      double D;
      if (ParseDouble(FText, D)) return D != 0;
      CastError(varBoolean);
    }
    case varSQLTimeStamp:
    case varNull: CastError(varBoolean);
    default:
      if (IsArray()) CastError(varBoolean);
      // A decimal is tested directly, so the answer does not depend on how it converts to a
      // double.
      return FType == varFMTBcd ? !FBcd->IsZero() : AsDouble() != 0;
  }
}

// Null throws here like any type without a text form; VarToStr is the variant that turns Null into
// an empty string.
std::string Variant::AsString() const {
  switch (FType) {
    case varEmpty: return {};
    case varString: return FText;
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64: return std::to_string(FInt);
    case varByte:
    case varWord:
    case varUInt32:
    case varUInt64: return std::to_string(FUInt);
    case varBoolean: return FBool ? "True" : "False";
    case varSingle: return FloatToStrInvariant(FDouble, 7);
    case varDouble: return FloatToStrInvariant(FDouble);
    case varCurrency: return Currency::FromScaled(FInt).ToString();
    case varDate: return DateTimeText(FDouble);
    case varFMTBcd: return FBcd->ToString();
    case varSQLTimeStamp: return DateTimeText(AsDateTime().Value);
    default: CastError(varString);
  }
}

Currency Variant::AsCurrency() const {
  switch (FType) {
    case varEmpty: return {};
    case varCurrency: return Currency::FromScaled(FInt);
    // The decimal's own conversion error is replaced by a variant overflow error, so callers meet
    // one family of exceptions.
    case varFMTBcd: try { return FBcd->ToCurrency();
      } catch (const EConvertError&) {
        throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varCurrency));
      }
    case varString: {
      Currency C;
      // Text that is turned down here goes on to AsDouble below, which can read exponent forms and
      // throws a cast error when the text is not a number.
      if (Currency::TryParse(FText, C)) return C;
      break;
    }
    case varNull:
    case varSQLTimeStamp: CastError(varCurrency);
    default: break;
  }
  if (IsSignedKind(FType) || IsUnsignedKind(FType) || FType == varBoolean) {
    const std::int64_t V = AsInt64();
    // Checking before the multiplication prevents signed overflow, which would be undefined. With
    // a scale of 10000 the largest whole amount is 922337203685477. Staying in integers also keeps
    // large amounts exact, which a double would not.
    if (V > std::numeric_limits<std::int64_t>::max() / Currency::Scale ||
        V < std::numeric_limits<std::int64_t>::min() / Currency::Scale)
      throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varCurrency));
    return Currency::FromScaled(V * Currency::Scale);
  }
  const double D = AsDouble();
  try {
    return Currency::FromDouble(D);
  } catch (const EConvertError&) {
    throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varCurrency));
  }
}

TDateTime Variant::AsDateTime() const {
  switch (FType) {
    case varEmpty: return {};
    case varDate: return TDateTime(FDouble);
    case varSQLTimeStamp: try { return SQLTimeStampToDateTime(FStamp);
      } catch (const EConvertError&) {
        CastError(varDate);
      }
    case varString: {
      TDateTime T;
      // Date text is tried first, then a plain serial number such as "45000.5".
      if (ParseDateTimeText(FText, T)) return T;
      double D;
      if (ParseDouble(FText, D)) return TDateTime(D);
      CastError(varDate);
    }
    // Booleans are refused here explicitly, because AsDouble in the default case would turn True
    // into day 1.
    case varBoolean:
    case varNull: CastError(varDate);
    default:
      if (IsArray()) CastError(varDate);
      return TDateTime(AsDouble());
  }
}

TBcd Variant::AsBcd() const {
  switch (FType) {
    case varEmpty: return {};
    case varFMTBcd: return *FBcd;
    case varCurrency: return TBcd::FromCurrency(Currency::FromScaled(FInt));
    // The number travels as decimal text because FromInt64 cannot take values above 2^63-1.
    case varUInt64: {
      TBcd B;
      (void)TBcd::TryParse(std::to_string(FUInt), B);
      return B;
    }
    case varSingle:
    case varDouble:
    case varDate: return TBcd::FromDouble(FDouble);
    case varString: {
      TBcd B;
      if (TBcd::TryParse(FText, B)) return B;
      CastError(varFMTBcd);
    }
    default:
      // These integers all fit a signed 64-bit value, since UInt64 has its own case above, so the
      // conversion is exact.
      if (IsSignedKind(FType) || IsUnsignedKind(FType) || FType == varBoolean) return TBcd::FromInt64(AsInt64());
      CastError(varFMTBcd);
  }
}

TSQLTimeStamp Variant::AsSQLTimeStamp() const {
  if (FType == varSQLTimeStamp) return FStamp;
  // A time stamp holds the years 1 to 9999.
  const TDateTime Value = AsDateTime();
  // Both limits are excluded. Written as a negated "inside" test, the condition also rejects NaN,
  // for which every comparison is false.
  if (!(Value.Value > MinDateTimeSerial && Value.Value < MaxDateTimeSerial))
    throw EVariantOverflowError(VarTypeAsText(FType), VarTypeAsText(varSQLTimeStamp));
  return DateTimeToSQLTimeStamp(Value);
}

// An array of another element type is converted item by item, so a varVariant array of 1 and "2"
// gives the bytes 1 and 2. An item outside 0 to 255 throws, and no partial result is returned.
TBytes Variant::AsBytes() const {
  if (FType == varEmpty) return {};
  if (!IsArray()) CastError(varArray | varByte);
  const TArrayData& A = *FArray;
  if (A.ElementType == varByte) return A.Bytes;
  TBytes Out;
  Out.reserve(A.Items.size());
  for (const Variant& Item : A.Items) {
    const std::int64_t B = Item.AsInt64();
    if (B < 0 || B > 255) throw EVariantOverflowError(VarTypeAsText(Item.FType), VarTypeAsText(varByte));
    Out.push_back(static_cast<std::uint8_t>(B));
  }
  return Out;
}

// Both overloads are the gate to FArray: they check the array flag first, as the pointer is filled
// only for array types.
const Variant::TArrayData& Variant::Array() const {
  if (!IsArray()) throw EVariantNotAnArrayError(VarTypeAsText(FType));
  return *FArray;
}

Variant::TArrayData& Variant::Array() {
  if (!IsArray()) throw EVariantNotAnArrayError(VarTypeAsText(FType));
  return *FArray;
}

int Variant::LowBound() const { return Array().Low; }
int Variant::HighBound() const { return Array().High(); }
TVarType Variant::ElementType() const { return Array().ElementType; }

Variant Variant::GetElement(int Index) const {
  const TArrayData& A = Array();
  // The subtraction is done in 64 bits because extreme bounds could overflow an int. With a lower
  // bound of 1, index 1 becomes position 0.
  const std::int64_t At = static_cast<std::int64_t>(Index) - A.Low;
  if (At < 0 || At >= A.Count()) throw EVariantBadIndexError(Index, A.Low, A.High());
  // Byte arrays keep plain bytes instead of variants, so the element is built on the fly as a
  // Byte.
  if (A.ElementType == varByte) return Variant(A.Bytes[static_cast<size_t>(At)]);
  return A.Items[static_cast<size_t>(At)];
}

// The value is converted to the element type before it is stored, and a failed conversion leaves
// the array unchanged. This is what keeps a typed array uniform.
void Variant::PutElement(int Index, const Variant& Value) {
  TArrayData& A = Array();
  const std::int64_t At = static_cast<std::int64_t>(Index) - A.Low;
  if (At < 0 || At >= A.Count()) throw EVariantBadIndexError(Index, A.Low, A.High());
  if (A.ElementType == varByte) {
    const std::int64_t B = Value.AsInt64();
    if (B < 0 || B > 255) throw EVariantOverflowError(VarTypeAsText(Value.FType), VarTypeAsText(varByte));
    A.Bytes[static_cast<size_t>(At)] = static_cast<std::uint8_t>(B);
  } else if (A.ElementType == varVariant) {
    // Elements of this type take any value unconverted, including Null or another array.
    A.Items[static_cast<size_t>(At)] = Value;
  } else {
    A.Items[static_cast<size_t>(At)] = VarAsType(Value, A.ElementType);
  }
}

// The span points into this variant's own storage, so it is valid only until the variant is
// assigned to or destroyed. Anything but a byte array gives an empty span.
std::span<const std::uint8_t> Variant::ByteArrayData() const noexcept {
  if (FType != (varArray | varByte)) return {};
  return FArray->Bytes;
}

Variant Variant::CreateArray(int Low, int High, TVarType ElementType) {
  // A High one below Low gives a count of 0, which is a valid empty array; anything lower is
  // refused. The 64-bit arithmetic keeps wide bounds from overflowing.
  const std::int64_t Count = static_cast<std::int64_t>(High) - Low + 1;
  if (Count < 0 || Count > std::numeric_limits<std::int32_t>::max() || !IsScalarElementKind(ElementType))
    throw EVariantInvalidArgError(
        Format("Invalid variant array bounds %d..%d or element type %s", Low, High, VarTypeAsText(ElementType)));
  Variant V;
  V.FType = varArray | ElementType;
  V.FArray = std::make_unique<TArrayData>();
  V.FArray->ElementType = ElementType;
  V.FArray->Low = Low;
  if (ElementType == varByte) {
    V.FArray->Bytes.assign(static_cast<size_t>(Count), 0);
  } else {
    // Converting Empty gives the zero of the element type, such as 0 or an empty string, so new
    // items already have the type that PutElement maintains. Items of a varVariant array start as
    // Empty.
    const Variant Zero = ElementType == varVariant ? Variant() : VarAsType(Variant(), ElementType);
    V.FArray->Items.assign(static_cast<size_t>(Count), Zero);
  }
  return V;
}

// The order of the tests sets the rules: arrays, blanks, text, time stamps and booleans match only
// their own sort, and what remains is compared as numbers.
bool operator==(const Variant& A, const Variant& B) noexcept {
  if (A.IsArray() || B.IsArray()) {
    // The lower bounds must agree as well, so 0..2 and 1..3 differ even with equal items. Element
    // types may differ: a byte array can equal a varVariant array with the same numbers.
    if (!A.IsArray() || !B.IsArray() || A.FArray->Low != B.FArray->Low || A.FArray->Count() != B.FArray->Count())
      return false;
    if (A.FArray->ElementType == varByte && B.FArray->ElementType == varByte) return A.FArray->Bytes == B.FArray->Bytes;
    for (int I = 0; I < A.FArray->Count(); ++I) {
      const int Index = A.FArray->Low + I;
      if (!(A.GetElement(Index) == B.GetElement(Index))) return false;
    }
    return true;
  }
  // Empty equals Empty and Null equals Null, but they do not equal each other.
  if (A.FType == varEmpty || A.FType == varNull || B.FType == varEmpty || B.FType == varNull) return A.FType == B.FType;
  // Text is never read as a number here, so "1" and 1 are different.
  if (A.FType == varString || B.FType == varString) return A.FType == B.FType && A.FText == B.FText;
  if (A.FType == varSQLTimeStamp && B.FType == varSQLTimeStamp) return A.FStamp == B.FStamp;
  if (A.FType == varSQLTimeStamp || B.FType == varSQLTimeStamp) return false;
  if (A.FType == varBoolean || B.FType == varBoolean) return A.FType == B.FType && A.FBool == B.FBool;
  try {
    // If either side is a decimal, both are compared as decimals. A value that cannot be converted
    // throws, and the handler below makes that "not equal".
    if (A.FType == varFMTBcd || B.FType == varFMTBcd) return A.AsBcd() == B.AsBcd();
    if (A.FType == varCurrency && B.FType == varCurrency) return A.FInt == B.FInt;
    const bool AInt = IsSignedKind(A.FType) || IsUnsignedKind(A.FType);
    const bool BInt = IsSignedKind(B.FType) || IsUnsignedKind(B.FType);
    if (AInt && BInt) {
      const bool ANeg = IsSignedKind(A.FType) && A.FInt < 0;
      const bool BNeg = IsSignedKind(B.FType) && B.FInt < 0;
      // Equal bits are not enough: -1 as Int64 and 2^64-1 as UInt64 have the same pattern, and
      // only the sign test tells them apart.
      return ANeg == BNeg && A.FUInt == B.FUInt;
    }
    // Mixed kinds meet as doubles, so Currency 1.5 equals Double 1.5, and a date equals the number
    // of its serial.
    return A.AsDouble() == B.AsDouble();
  } catch (...) {
    return false;
  }
}

bool VarIsStr(const Variant& V) noexcept { return V.VarType() == varString; }
// Booleans count as ordinals, and therefore as numeric in VarIsNumeric too.
bool VarIsOrdinal(const Variant& V) noexcept {
  return IsSignedKind(V.VarType()) || IsUnsignedKind(V.VarType()) || V.VarType() == varBoolean;
}
// Currency counts as a float although it is stored as an integer; dates do not.
bool VarIsFloat(const Variant& V) noexcept {
  return V.VarType() == varSingle || V.VarType() == varDouble || V.VarType() == varCurrency;
}
bool VarIsNumeric(const Variant& V) noexcept { return VarIsOrdinal(V) || VarIsFloat(V) || V.VarType() == varFMTBcd; }

std::string VarTypeAsText(TVarType Type) {
  // The flag is removed before the recursive call, so an array of bytes reads "Array of Byte".
  if (Type & varArray) return "Array of " + VarTypeAsText(Type & varTypeMask);
  switch (Type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varUInt32: return "Cardinal";
    case varInt64: return "Int64";
    case varUInt64: return "UInt64";
    case varString: return "String";
    case varFMTBcd: return "FMTBcd";
    case varSQLTimeStamp: return "SQLTimeStamp";
    default: return Format("Unknown (%d)", static_cast<int>(Type));
  }
}

std::string VarToStr(const Variant& V) { return V.IsNull() ? std::string() : V.AsString(); }

// A value that already has the type is copied as it is. Converting to Empty or Null drops the
// content, and array or unknown codes throw.
Variant VarAsType(const Variant& V, TVarType Type) {
  if (V.VarType() == Type) return V;
  switch (Type) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64: {
      const std::int64_t I = V.AsInt64();
      const int Bits = Type == varShortInt ? 8 : Type == varSmallint ? 16 : Type == varInteger ? 32 : 64;
      // For 8 bits the range is -128 to 127. The 64-bit case is left out because its limit does
      // not fit the shift, and AsInt64 has checked that range already.
      if (Bits < 64 && (I < -(std::int64_t(1) << (Bits - 1)) || I >= (std::int64_t(1) << (Bits - 1))))
        throw EVariantOverflowError(VarTypeAsText(V.VarType()), VarTypeAsText(Type));
      if (Type == varShortInt) return Variant(static_cast<std::int8_t>(I));
      if (Type == varSmallint) return Variant(static_cast<std::int16_t>(I));
      if (Type == varInteger) return Variant(static_cast<std::int32_t>(I));
      return Variant(I);
    }
    case varByte:
    case varWord:
    case varUInt32:
    case varUInt64: {
      const std::uint64_t U = V.AsUInt64();
      const int Bits = Type == varByte ? 8 : Type == varWord ? 16 : Type == varUInt32 ? 32 : 64;
      // A Byte must stay below 256, so 300 throws. The width is tested first because shifting a
      // 64-bit value by 64 is undefined.
      if (Bits < 64 && U >= (std::uint64_t(1) << Bits))
        throw EVariantOverflowError(VarTypeAsText(V.VarType()), VarTypeAsText(Type));
      if (Type == varByte) return Variant(static_cast<std::uint8_t>(U));
      if (Type == varWord) return Variant(static_cast<std::uint16_t>(U));
      if (Type == varUInt32) return Variant(static_cast<std::uint32_t>(U));
      return Variant(U);
    }
    case varSingle: return Variant(static_cast<float>(V.AsDouble()));
    case varDouble: return Variant(V.AsDouble());
    case varCurrency: return Variant(V.AsCurrency());
    case varDate: return Variant(V.AsDateTime());
    case varBoolean: return Variant(V.AsBoolean());
    case varString: return Variant(V.AsString());
    case varFMTBcd: return Variant(V.AsBcd());
    case varSQLTimeStamp: return Variant(V.AsSQLTimeStamp());
    default: throw EVariantTypeCastError(VarTypeAsText(V.VarType()), VarTypeAsText(Type));
  }
}

Variant VarArrayOf(std::span<const Variant> Items) {
  // An empty list gives the bounds 0..-1, which CreateArray takes as an array without elements.
  Variant V = Variant::CreateArray(0, static_cast<int>(Items.size()) - 1, varVariant);
  for (size_t I = 0; I < Items.size(); ++I) V.PutElement(static_cast<int>(I), Items[I]);
  return V;
}

Variant VarArrayOf(std::initializer_list<Variant> Items) {
  return VarArrayOf(std::span<const Variant>(Items.begin(), Items.size()));
}

}  // namespace Sys
