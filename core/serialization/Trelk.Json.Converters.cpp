// Converter registry, naming strategies and the built-in converters of the scalar kinds,
// variants, arrays and list classes.
#include "core/serialization/Trelk.Json.Converters.h"

#include <cmath>
#include <mutex>

#include "core/Trelk.Collections.h"
#include "core/Trelk.Utils.h"
#include "core/serialization/Trelk.Json.ObjectConverter.h"
#include "platform/Sys.DateTime.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Text.h"

namespace Trelk {

// Chooses how each type is written to and read from JSON, and supplies the converters for scalars,
// variants, dynamic arrays and list classes. A lookup goes from a type token to the cache, then to
// the application's factories, then to the built-in ones, and the first converter offered is kept.
// Array and list converters call back into the registry for their element type, so nested types
// resolve step by step during a run. The registry also carries the state of the current run and
// reports the objects created or handed to an owner, which tells the receiver what it may free.
bool IsDateType(Sys::PTypeInfo Type) noexcept {
  return Type == Sys::TypeInfo<Sys::TDateTime>() || Type == Sys::TypeInfo<Sys::TDate>() ||
         Type == Sys::TypeInfo<Sys::TTime>();
}

// The declared type, not the value, selects the form. Any type other than TDate and TTime gets the
// date-time form with milliseconds always written.
void WriteDate(TJsonWriter& Writer, Sys::PTypeInfo Type, double Value) {
  if (Type == Sys::TypeInfo<Sys::TDate>())
    Writer.WriteString(TTrelkUtils::DateToISO(Value));
  else if (Type == Sys::TypeInfo<Sys::TTime>())
    Writer.WriteString(TTrelkUtils::TimeToISO(Value));
  else
    Writer.WriteString(TTrelkUtils::DateTimeToISO(Value, true));
}

// Identifiers start again at 1, so each run numbers its objects independently of earlier ones. The
// object pointers kept here are not owned, and clearing them frees nothing.
void TJsonReferenceState::Clear() noexcept {
  WrittenIds.clear();
  ReadObjects.clear();
  Writing.clear();
  Reading.clear();
  Adopted.clear();
  Depth = 0;
  NextId = 1;
}

namespace {

[[noreturn]] void RaiseCannotRead(Sys::PTypeInfo Type, TJsonToken Token) {
  // Indexed by the token's ordinal, so the names must stay in the order of TJsonToken.
  static constexpr const char* TokenNames[] = {"BeginObject", "EndObject", "BeginArray", "EndArray", "Name",
                                               "Boolean",     "Null",      "Text",       "Number",   "EOF"};
  throw EJsonSerializationException(Sys::Format("Cannot read %s as a value of type \"%s\"",
                                                TokenNames[static_cast<int>(Token)],
                                                Type ? Type->QualifiedName() : std::string("nil")));
}

// A date, time or date-time as ISO text or as a serial number. A number is held to the
// years that the text can name, so that what is read can always be written back as text.
Sys::TValue ReadDate(TJsonReader& Reader, Sys::PTypeInfo Type) {
  if (Reader.Peek() == TJsonToken::Number) {
    const double Serial = Reader.ReadDouble();
    // Checked before a value is made, so a serial out of range raises instead of reaching the date
    // formatting later.
    if (!Sys::IsDateTimeInRange(Serial))
      throw EJsonSerializationException(
          Sys::Format("%s is not a valid date-time serial (years 1 to 9999)", Sys::FloatToStrInvariant(Serial)));
    return Type == Sys::TypeInfo<Sys::TDate>()   ? Sys::TValue::FromDate(Serial)
           : Type == Sys::TypeInfo<Sys::TTime>() ? Sys::TValue::FromTime(Serial)
                                                 : Sys::TValue::FromDateTime(Serial);
  }
  const std::string Text = Reader.ReadString();
  double Value = 0;
  if (Type == Sys::TypeInfo<Sys::TDate>()) {
    // A full date-time is accepted for a date and cut to its day. The zone is applied first, so
    // 2024-01-01T01:00+02:00 gives 2023-12-31. Truncation towards zero suits values before the
    // epoch, where -1.25 belongs to day -1.
    if (TTrelkUtils::TryISOToDate(Text, Value) || TTrelkUtils::TryISOToDateTime(Text, Value))
      return Sys::TValue::FromDate(std::trunc(Value));
  } else if (Type == Sys::TypeInfo<Sys::TTime>()) {
    // Only a bare time of day is accepted here; text with a date or a zone suffix ends in the
    // exception below.
    if (TTrelkUtils::TryISOToTime(Text, Value)) return Sys::TValue::FromTime(Value);
  } else if (TTrelkUtils::TryISOToDateTime(Text, Value)) {
    return Sys::TValue::FromDateTime(Value);
  }
  throw EJsonSerializationException(Sys::Format("\"%s\" is not a valid ISO 8601 value", Text));
}

// Switches on the base type with the flag bits masked off. Whatever has no JSON form of its own is
// written as the variant's text.
void WriteVariant(TJsonWriter& Writer, const Sys::Variant& V) {
  switch (V.VarType() & Sys::varTypeMask) {
    case Sys::varEmpty:
    case Sys::varNull: Writer.WriteNull(); return;
    case Sys::varBoolean: Writer.WriteBoolean(V.AsBoolean()); return;
    case Sys::varSmallint:
    case Sys::varInteger:
    case Sys::varShortInt:
    case Sys::varByte:
    case Sys::varWord:
    case Sys::varUInt32:
    case Sys::varInt64:
      // The mask also removes the array flag, so a byte array arrives at this case too. It has to
      // leave the switch to reach the Base64 branch below.
      if (!V.IsArray()) {
        Writer.WriteInteger(V.AsInt64());
        return;
      }
      break;
    case Sys::varSingle:
    case Sys::varDouble:
    case Sys::varCurrency: Writer.WriteDouble(V.AsDouble()); return;
    case Sys::varDate: Writer.WriteString(TTrelkUtils::DateTimeToISO(V.AsDateTime(), true)); return;
    default: break;
  }
  if (V.VarType() == (Sys::varArray | Sys::varByte)) {
    Writer.WriteString(TTrelkUtils::EncodeBase64(V.AsBytes()));
    return;
  }
  Writer.WriteString(V.AsString());
}

// The JSON token alone decides the variant's type. Dates and byte arrays are written as text and
// therefore come back as text variants, not as their original types. Arrays and objects are
// refused.
Sys::Variant ReadVariant(TJsonReader& Reader) {
  switch (Reader.Peek()) {
    case TJsonToken::Null: Reader.ReadNull(); return Sys::Variant::Null();
    case TJsonToken::Boolean: return Sys::Variant(Reader.ReadBoolean());
    case TJsonToken::Number:
      if (Reader.IsFloat()) return Sys::Variant(Reader.ReadDouble());
      return Sys::Variant(Reader.ReadInt64());
    case TJsonToken::Text: return Sys::Variant(Reader.ReadString());
    default: RaiseCannotRead(Sys::TypeInfo<Sys::Variant>(), Reader.Peek());
  }
}

// The converter of every scalar kind: numbers, Booleans, characters, text, enumerations
// (by member name), dates (ISO 8601 text, or a serial of the years 1 to 9999), GUIDs (36-character text), byte arrays
// (Base64) and variants.
class TScalarConverter final : public IJsonTypeConverter {
 public:
  explicit TScalarConverter(Sys::PTypeInfo Type) : FType(Type) {}

  void WriteJson(TJsonWriter& Writer, const Sys::TValue& Value) override {
    switch (FType->TypeKind()) {
      case Sys::TTypeKind::Integer:
      case Sys::TTypeKind::Int64:
        // Unsigned values above INT64_MAX do not fit the signed integer that the other branch
        // passes on, so they are written as a double.
        if (FType->AsOrdinal()->OrdType() == Sys::TOrdType::UInt64 && Value.AsType<std::uint64_t>() > INT64_MAX)
          Writer.WriteDouble(static_cast<double>(Value.AsType<std::uint64_t>()));
        else
          Writer.WriteInteger(Value.AsInt64());
        return;
      case Sys::TTypeKind::Boolean: Writer.WriteBoolean(Value.AsBoolean()); return;
      case Sys::TTypeKind::Char:
      case Sys::TTypeKind::String: Writer.WriteString(Value.AsString()); return;
      case Sys::TTypeKind::Enumeration: Writer.WriteString(Sys::GetEnumName(FType, Value.AsOrdinal())); return;
      case Sys::TTypeKind::Float:
        if (IsDateType(FType))
          WriteDate(Writer, FType, Value.AsExtended());
        else
          Writer.WriteDouble(Value.AsExtended());
        return;
      case Sys::TTypeKind::Currency: Writer.WriteDouble(Value.AsExtended()); return;
      case Sys::TTypeKind::Variant: WriteVariant(Writer, Value.AsVariant()); return;
      default: break;
    }
    // Two types get past the switch, GUIDs and byte arrays, because the factory below creates this
    // converter for no other kind outside the cases above.
    if (FType == Sys::TypeInfo<Sys::TGUID>())
      Writer.WriteString(Value.AsType<Sys::TGUID>().ToStringNoBraces());
    else
      Writer.WriteString(TTrelkUtils::EncodeBase64(Value.AsBytes()));
  }

  void ReadJson(TJsonReader& Reader, Sys::TValue& Value) override {
    // Null stands for the type's default value, such as 0 or empty text. Variants are left out
    // because they can hold null themselves, and ReadVariant keeps it.
    if (Reader.Peek() == TJsonToken::Null && FType->TypeKind() != Sys::TTypeKind::Variant) {
      Reader.ReadNull();
      Value = Sys::TValue::Default(FType);
      return;
    }
    switch (FType->TypeKind()) {
      case Sys::TTypeKind::Integer:
      case Sys::TTypeKind::Int64: Value = ReadOrdinal(Reader.ReadInt64()); return;
      case Sys::TTypeKind::Boolean: Value = Sys::TValue::From(Reader.ReadBoolean()); return;
      case Sys::TTypeKind::Char: {
        const std::string Text = Reader.ReadString();
        // The size counts bytes, so empty text and a character encoded in several bytes are both
        // refused.
        if (Text.size() != 1) throw EJsonSerializationException(Sys::Format("\"%s\" is not one character", Text));
        Value = Sys::TValue::From(Text[0]);
        return;
      }
      case Sys::TTypeKind::String: Value = Sys::TValue::From(Reader.ReadString()); return;
      case Sys::TTypeKind::Enumeration: Value = ReadEnumeration(Reader); return;
      case Sys::TTypeKind::Float:
        if (IsDateType(FType))
          Value = ReadDate(Reader, FType);
        else
          Value = Sys::TValue::From(Reader.ReadDouble());
        return;
      case Sys::TTypeKind::Currency: Value = Sys::TValue::From(Sys::Currency::FromDouble(Reader.ReadDouble())); return;
      case Sys::TTypeKind::Variant: Value = Sys::TValue::From(ReadVariant(Reader)); return;
      default: break;
    }
    const std::string Text = Reader.ReadString();
    if (FType == Sys::TypeInfo<Sys::TGUID>()) {
      Sys::TGUID Guid;
      if (!TTrelkUtils::TryStringToGuid(Text, Guid))
        throw EJsonSerializationException(Sys::Format("\"%s\" is not a valid GUID", Text));
      Value = Sys::TValue::From(Guid);
    } else {
      Value = Sys::TValue::FromBytes(TTrelkUtils::DecodeBase64(Text));
    }
  }

 private:
  // Checks a number against the bounds of the type before making the value: 300 for a type that
  // ends at 255 raises. A non-negative signed 64-bit number always fits an unsigned 64-bit type,
  // so the bounds are not consulted for it.
  Sys::TValue ReadOrdinal(std::int64_t Number) const {
    const auto* Ordinal = FType->AsOrdinal();
    const bool Unsigned64 = Ordinal->OrdType() == Sys::TOrdType::UInt64;
    if ((!Unsigned64 || Number < 0) && (Number < Ordinal->MinValue() || Number > Ordinal->MaxValue()))
      throw EJsonSerializationException(
          Sys::Format("%d is out of the range of type \"%s\"", Number, FType->QualifiedName()));
    return Sys::TValue::FromOrdinal(FType, Number);
  }

  Sys::TValue ReadEnumeration(TJsonReader& Reader) const {
    // A member may also be given by its ordinal, which must lie within the bounds of the
    // enumeration.
    if (Reader.Peek() == TJsonToken::Number) return ReadOrdinal(Reader.ReadInt64());
    const std::string Name = Reader.ReadString();
    const std::int64_t Ordinal = Sys::GetEnumValue(FType, Name);
    if (Ordinal < 0)
      throw EJsonSerializationException(
          Sys::Format("\"%s\" is not a member of enumeration \"%s\"", Name, FType->QualifiedName()));
    return Sys::TValue::FromOrdinal(FType, Ordinal);
  }

  Sys::PTypeInfo FType;
};

// Dynamic arrays as JSON arrays of their elements (byte arrays are Base64 text, through
// the scalar converter).
class TArrayConverter final : public IJsonTypeConverter {
 public:
  TArrayConverter(TJsonConverters& Converters, const Sys::TRttiDynamicArrayType* Type)
      : FConverters(Converters), FType(Type) {}

  void WriteJson(TJsonWriter& Writer, const Sys::TValue& Value) override {
    // Looked up on every call instead of being stored, because AddFactory empties the cache and a
    // kept reference could then dangle.
    IJsonTypeConverter& Element = FConverters.Get(TTypeToken(FType->ElementType()));
    Writer.WriteBeginArray();
    // An empty value is written as [], not as null.
    const std::int64_t Length = Value.IsEmpty() ? 0 : Value.GetArrayLength();
    for (std::int64_t I = 0; I < Length; ++I) Element.WriteJson(Writer, Value.GetArrayElement(I));
    Writer.WriteEndArray();
  }

  void ReadJson(TJsonReader& Reader, Sys::TValue& Value) override {
    if (Reader.Peek() == TJsonToken::Null) {
      Reader.ReadNull();
      Value = Sys::TValue::Default(FType);
      return;
    }
    IJsonTypeConverter& Element = FConverters.Get(TTypeToken(FType->ElementType()));
    // Each element is read into a new empty value, so nothing from an earlier array is reused. The
    // array itself is built only after the closing bracket, and a failed read leaves Value
    // unchanged.
    std::vector<Sys::TValue> Elements;
    Reader.ReadBeginArray();
    while (Reader.HasNext()) Element.ReadJson(Reader, Elements.emplace_back());
    Reader.ReadEndArray();
    Value = FType->FromElements(Elements);
  }

 private:
  // Borrowed: the registry has to outlive the converter.
  TJsonConverters& FConverters;
  const Sys::TRttiDynamicArrayType* FType;
};

// Registered list classes (TList<T>, TObjectList<T> and their descendants) as JSON arrays.
// Reading fills the list in the value, or a new one from the object factory, which is
// reported as a created object.
class TListConverter final : public IJsonTypeConverter {
 public:
  TListConverter(TJsonConverters& Converters, Sys::TClass ListClass) : FConverters(Converters), FClass(ListClass) {}

  void WriteJson(TJsonWriter& Writer, const Sys::TValue& Value) override {
    const Sys::TObject* List = Value.AsObject();
    if (List == nullptr) {
      Writer.WriteNull();
      return;
    }
    // Dereferenced without a test because the factory creates this converter only for classes that
    // FindListOps knows. The operations and the item type come from the class of the token, not
    // from the class of the instance.
    const Sys::TListOps& Ops = *FindListOps(FClass);
    IJsonTypeConverter& Item = FConverters.Get(TTypeToken(ListItemType(FClass)));
    Writer.WriteBeginArray();
    const std::int64_t Count = Ops.Count(List);
    for (std::int64_t I = 0; I < Count; ++I) Item.WriteJson(Writer, Ops.GetItem(List, I));
    Writer.WriteEndArray();
  }

  void ReadJson(TJsonReader& Reader, Sys::TValue& Value) override {
    if (Reader.Peek() == TJsonToken::Null) {
      Reader.ReadNull();
      Value = Sys::TValue::From(static_cast<Sys::TObject*>(nullptr));
      return;
    }
    // A list already in the value is filled in place and keeps its identity; a new one is created
    // only when there is none.
    Sys::TObject* List = Value.IsEmpty() ? nullptr : Value.AsObject();
    // Holds the new list until the read has succeeded, so an exception on the way frees it.
    std::unique_ptr<Sys::TObject> Created;
    if (List == nullptr) {
      Created = FConverters.ObjectFactory().CreateInstance(FClass);
      if (!Created)
        throw EJsonSerializationException(Sys::Format("Cannot create a list of class \"%s\"", FClass->Name()));
      List = Created.get();
    }
    const Sys::TListOps& Ops = *FindListOps(FClass);
    IJsonTypeConverter& Item = FConverters.Get(TTypeToken(ListItemType(FClass)));
    // OwnsObjects may be absent from the operations, which counts as not owning.
    const bool Owning = Ops.OwnsObjects != nullptr && Ops.OwnsObjects(List);
    // The JSON replaces the old contents instead of adding to them. This happens before the array
    // is read, so a read that fails leaves the list without its former items.
    Ops.Clear(List);
    Reader.ReadBeginArray();
    while (Reader.HasNext()) {
      Sys::TValue Element;
      Item.ReadJson(Reader, Element);
      // Only real objects in an owning list change owner; nil items and plain values are added
      // without a report.
      Sys::TObject* Obj = Owning && Element.IsObject() ? Element.AsObject() : nullptr;
      if (Obj != nullptr) FConverters.ObjectAdopted(Obj);  // before the list can free it
      Ops.Add(List, Element);
    }
    Reader.ReadEndArray();
    // From the release on this method no longer frees the list. Reporting comes last, so the
    // callback sees a completely filled list, and lists nested in it have been reported before it.
    if (Created) FConverters.ObjectCreated(Created.release());  // reported like every object read
    Value = Sys::TValue::From(List);
  }

 private:
  TJsonConverters& FConverters;
  Sys::TClass FClass;
};

// Token.GetClass() is nullptr for a token that names no class, so this is asked about nullptr as
// well.
bool IsListClass(Sys::TClass Class) { return FindListOps(Class) != nullptr; }

// Stateless; the order of its tests decides which converter a type gets. Answering nullptr passes
// the token on to the next factory.
class TBuiltInConverterFactory final : public IJsonConverterFactory {
 public:
  std::shared_ptr<IJsonTypeConverter> CreateConverter(TJsonConverters& Converters, const TTypeToken& Token) override {
    const Sys::PTypeInfo Type = Token.TypeInfo();
    if (Type == nullptr) return nullptr;
    if (IsListClass(Token.GetClass())) return std::make_shared<TListConverter>(Converters, Token.GetClass());
    // Must come before the switch: a byte array is also a dynamic array and would otherwise be
    // written as a JSON array of numbers instead of Base64.
    if (Type == Sys::TypeInfo<Sys::TGUID>() || Type == Sys::TypeInfo<Sys::TBytes>())
      return std::make_shared<TScalarConverter>(Type);
    switch (Type->TypeKind()) {
      case Sys::TTypeKind::Integer:
      case Sys::TTypeKind::Int64:
      case Sys::TTypeKind::Boolean:
      case Sys::TTypeKind::Char:
      case Sys::TTypeKind::String:
      case Sys::TTypeKind::Enumeration:
      case Sys::TTypeKind::Float:
      case Sys::TTypeKind::Currency:
      case Sys::TTypeKind::Variant: return std::make_shared<TScalarConverter>(Type);
      case Sys::TTypeKind::DynArray: return std::make_shared<TArrayConverter>(Converters, Type->AsDynamicArray());
      default: return nullptr;
    }
  }
};

}  // namespace

TJsonConverters::TJsonConverters() : FObjectFactory(std::make_shared<TObjectFactory>()) {
  // Factories are asked in this order, so list classes are claimed as arrays before the object
  // converter factory is asked about them.
  FBuiltIn.push_back(std::make_shared<TBuiltInConverterFactory>());
  FBuiltIn.push_back(std::make_shared<TJsonObjectConverterFactory>());
}

TJsonConverters::~TJsonConverters() = default;

// Emptying the cache can destroy the converters in it, so pointers and references from earlier
// Find and Get calls must not be used afterwards, and no run may be in progress. Both containers
// are cleared together because IsBuiltIn relies on them agreeing.
void TJsonConverters::AddFactory(std::shared_ptr<IJsonConverterFactory> Factory) {
  Sys::Assert(Factory != nullptr, "AddFactory needs a factory");
  FFactories.push_back(std::move(Factory));
  FCache.clear();  // a new factory may claim tokens others answered before
  FBuiltInTokens.clear();
}

// The pointer returned stays valid while the cache keeps its entry, even if the map grows, because
// the map holds shared pointers. A failed lookup is not remembered, so the factories are asked
// again next time.
IJsonTypeConverter* TJsonConverters::Find(const TTypeToken& Token) {
  if (auto Found = FCache.find(Token); Found != FCache.end()) return Found->second.get();
  for (const auto* List : {&FFactories, &FBuiltIn})
    for (const auto& Factory : *List)
      if (auto Converter = Factory->CreateConverter(*this, Token)) {
        // Taken before the move below, which leaves Converter empty. The entry is added only after
        // the factory has returned, so a factory that looks up the same token while creating its
        // converter would be asked again instead of finding it.
        IJsonTypeConverter* Result = Converter.get();
        FCache.emplace(Token, std::move(Converter));
        if (List == &FBuiltIn) FBuiltInTokens.insert(Token);
        return Result;
      }
  return nullptr;
}

bool TJsonConverters::IsBuiltIn(const TTypeToken& Token) {
  // Find has to run first, since it is what records the token as built-in.
  return Find(Token) != nullptr && FBuiltInTokens.contains(Token);
}

IJsonTypeConverter& TJsonConverters::Get(const TTypeToken& Token) {
  IJsonTypeConverter* Converter = Find(Token);
  if (Converter == nullptr) throw EJsonConverterNotFound(Token.Name());
  return *Converter;
}

void TJsonConverters::SetObjectFactory(std::shared_ptr<IObjectFactory> Factory) {
  Sys::Assert(Factory != nullptr, "SetObjectFactory needs a factory");
  // The cache can stay: TListConverter asks for the object factory each time it creates a list, so
  // the change applies from the next one.
  FObjectFactory = std::move(Factory);
}

void TJsonConverters::ObjectAdopted(Sys::TObject* Obj) {
  // The insert both tests and records. The first owner succeeds; when the same object reaches a
  // second owner, the insert reports a duplicate and this raises before that list adds it, since
  // two owners would free it twice. An object still being read is refused because it would end up
  // inside itself. The callback hears only of adoptions that passed.
  if (FState.Reading.contains(Obj) || !FState.Adopted.insert(Obj).second)
    throw EJsonSerializationException(
        Sys::Format("An object of class \"%s\" cannot be owned twice or by itself", Obj->ClassName()));
  if (FOnObjectAdopted) FOnObjectAdopted(Obj);
}

std::string TDefaultNamingStrategy::ResolvePropertyName(std::string_view MemberName) const {
  // The letter after "F" must be an ASCII capital, so "FName" becomes "Name" while "Format" and a
  // lone "F" stay as they are.
  if (MemberName.size() >= 2 && MemberName[0] == 'F' && MemberName[1] >= 'A' && MemberName[1] <= 'Z')
    MemberName.remove_prefix(1);
  return std::string(MemberName);
}

// Builds on the default strategy and changes only the first letter, so "FURL" becomes "URL" and
// then "uRL".
std::string TCamelCaseNamingStrategy::ResolvePropertyName(std::string_view MemberName) const {
  std::string Name = TDefaultNamingStrategy::ResolvePropertyName(MemberName);
  if (!Name.empty()) Name[0] = Sys::AsciiLower(Name[0]);
  return Name;
}

const TDefaultNamingStrategy& NamingStrategyOf(Sys::TClass Class) {
  static const TDefaultNamingStrategy Default;
  // Walks from the class up to its ancestors, so the nearest attribute wins. A nullptr class skips
  // the loop and gets the default.
  for (Sys::TClass C = Class; C != nullptr; C = C->Parent())
    if (auto* Attr = C->GetAttribute<JsonNamingStrategyAttribute>()) return Attr->Strategy();
  return Default;
}

void RegisterJsonSerializationTypes() {
  static std::once_flag Once;
  // Later calls do nothing, and concurrent callers wait until the first has finished. If a
  // registration throws, the flag stays unset and the next call starts over.
  std::call_once(Once, [] {
    Sys::RegisterClass<JsonPropertyAttribute, Sys::TCustomAttribute>("Trelk.Json.JsonPropertyAttribute");
    Sys::RegisterClass<JsonIgnoreAttribute, Sys::TCustomAttribute>("Trelk.Json.JsonIgnoreAttribute");
    Sys::RegisterClass<JsonIncludeAttribute, Sys::TCustomAttribute>("Trelk.Json.JsonIncludeAttribute");
    Sys::RegisterClass<JsonNamingStrategyAttribute, Sys::TCustomAttribute>("Trelk.Json.JsonNamingStrategyAttribute");
    Sys::RegisterClass<JsonEnumValuesAttribute, Sys::TCustomAttribute>("Trelk.Json.JsonEnumValuesAttribute");
  });
}

}  // namespace Trelk
