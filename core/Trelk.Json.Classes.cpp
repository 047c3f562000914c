// JSON document model: casts, typed reads through the value text, deep copies and the
// bridge to nlohmann::ordered_json.
#include "core/Trelk.Json.Classes.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/Trelk.Json.Reader.h"
#include "core/Trelk.SysUtils.h"
#include "platform/Sys.Text.h"

namespace Trelk {
namespace {

// Builds, reads, copies and converts trees of JSON elements. A tree comes from text through
// ReadFrom, from an nlohmann value through FromJSONValue, or by hand through the Add methods, and
// arrays and objects own their children. OrNull keeps null pointers out of them, so Clone and
// ToJSONValue can walk down without testing. TJObject finds a name by scanning while it is small
// and through a lazily built index once it is larger; the index keys view the member names, so
// code that changes the member list must keep the index in step.
template <class T, class E>
T& Cast(E& Element, const char* TypeName) {
  if (auto* Typed = dynamic_cast<T*>(&Element)) return *Typed;
  throw EInvalidJsonCast(Element.ClassName(), TypeName);
}

// A null pointer handed to a container is stored as a JSON null element, so children can be
// dereferenced without a test.
std::unique_ptr<TJElement> OrNull(std::unique_ptr<TJElement> Element) {
  return Element ? std::move(Element) : std::make_unique<TJNull>();
}

[[noreturn]] void RaiseOutOfRange() { throw Sys::EArgumentOutOfRangeException("Argument out of range"); }

// The platform's text conversions, raising its conversion error.
bool StrToBool(const std::string& Text) {
  if (Sys::SameText(Text, "True")) return true;
  if (Sys::SameText(Text, "False")) return false;
  std::int64_t Number = 0;
  // Text that is a whole number counts as true unless it is zero, so "2" gives true and "0" false.
  if (TryStrToInt64(Text, Number)) return Number != 0;
  throw Sys::EConvertError(Sys::Format("'%s' is not a valid boolean value", Text));
}

double StrToFloat(const std::string& Text) {
  double Value = 0;
  if (!TryStrToNumber(Text, Value))
    throw Sys::EConvertError(Sys::Format("'%s' is not a valid floating point value", Text));
  return Value;
}

}  // namespace

// ---------------------------------------------------------------------------------
// TJElement

bool TJElement::IsArray() const noexcept { return dynamic_cast<const TJArray*>(this) != nullptr; }
bool TJElement::IsObject() const noexcept { return dynamic_cast<const TJObject*>(this) != nullptr; }
bool TJElement::IsPrimitive() const noexcept { return dynamic_cast<const TJPrimitive*>(this) != nullptr; }
bool TJElement::IsNull() const noexcept { return dynamic_cast<const TJNull*>(this) != nullptr; }

// The As casts return the same element under its own type, not a copy, and raise EInvalidJsonCast
// when the class does not fit. The const forms share the template by passing a const target type.
TJArray& TJElement::AsArray() { return Cast<TJArray>(*this, "TJArray"); }
const TJArray& TJElement::AsArray() const { return Cast<const TJArray>(*this, "TJArray"); }
TJObject& TJElement::AsObject() { return Cast<TJObject>(*this, "TJObject"); }
const TJObject& TJElement::AsObject() const { return Cast<const TJObject>(*this, "TJObject"); }
TJPrimitive& TJElement::AsPrimitive() { return Cast<TJPrimitive>(*this, "TJPrimitive"); }
const TJPrimitive& TJElement::AsPrimitive() const { return Cast<const TJPrimitive>(*this, "TJPrimitive"); }
TJNull& TJElement::AsNull() { return Cast<TJNull>(*this, "TJNull"); }
const TJNull& TJElement::AsNull() const { return Cast<const TJNull>(*this, "TJNull"); }

// The base versions of the typed reads refuse; a class that holds a value overrides them, as
// TJPrimitive does.
bool TJElement::AsBoolean() const { throw EInvalidJsonCast(ClassName(), "Boolean"); }
std::string TJElement::AsString() const { throw EInvalidJsonCast(ClassName(), "string"); }
double TJElement::AsDouble() const { throw EInvalidJsonCast(ClassName(), "Double"); }
std::int32_t TJElement::AsInteger() const { throw EInvalidJsonCast(ClassName(), "Integer"); }
std::int64_t TJElement::AsInt64() const { throw EInvalidJsonCast(ClassName(), "Int64"); }

// Makes an independent copy by recursion, so its depth follows the nesting of the tree. Containers
// and nulls are sorted out first, because the typed reads at the end suit only single values.
nlohmann::ordered_json TJElement::ToJSONValue() const {
  using nlohmann::ordered_json;
  if (const auto* Array = dynamic_cast<const TJArray*>(this)) {
    ordered_json Result = ordered_json::array();
    for (const TJElement& Element : *Array) Result.push_back(Element.ToJSONValue());
    return Result;
  }
  if (const auto* Object = dynamic_cast<const TJObject*>(this)) {
    ordered_json Result = ordered_json::object();
    // Members are inserted in list order, which ordered_json keeps.
    for (const TJMember& Member : *Object) Result[Member.Name()] = Member.Value().ToJSONValue();
    return Result;
  }
  if (IsNull()) return ordered_json(nullptr);
  if (const auto* Primitive = dynamic_cast<const TJPrimitive*>(this))
    return std::visit([](const auto& Value) { return ordered_json(Value); }, Primitive->Value());
  // An element of another class: through its own typed reads.
  if (IsBoolean()) return ordered_json(AsBoolean());
  // Asked before IsDouble, so an element that answers yes to both stays a whole number.
  if (IsInt64()) return ordered_json(AsInt64());
  if (IsDouble()) return ordered_json(AsDouble());
  return ordered_json(AsString());
}

std::unique_ptr<TJElement> TJElement::FromJSONValue(const nlohmann::ordered_json& Value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (Value.type()) {
    case Type::null: return std::make_unique<TJNull>();
    case Type::number_integer: return std::make_unique<TJPrimitive>(Value.get<std::int64_t>());
    // The library keeps non-negative integers it parses as unsigned, so a plain 5 arrives here.
    // Values up to 2^63 - 1 become Int64; larger ones become a double and may lose low digits:
    // 18446744073709551615 turns into 18446744073709551616.
    case Type::number_unsigned: {
      const auto Unsigned = Value.get<std::uint64_t>();
      if (Unsigned <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::make_unique<TJPrimitive>(static_cast<std::int64_t>(Unsigned));
      return std::make_unique<TJPrimitive>(static_cast<double>(Unsigned));
    }
    case Type::number_float: return std::make_unique<TJPrimitive>(Value.get<double>());
    case Type::string: return std::make_unique<TJPrimitive>(Value.get_ref<const std::string&>());
    case Type::boolean: return std::make_unique<TJPrimitive>(Value.get<bool>());
    case Type::array: {
      auto Array = std::make_unique<TJArray>();
      for (const auto& Element : Value) Array->Add(FromJSONValue(Element));
      return Array;
    }
    case Type::object: {
      auto Object = std::make_unique<TJObject>();
      for (const auto& [Name, Member] : Value.items()) Object->Add(Name, FromJSONValue(Member));
      return Object;
    }
    // Inside an array or object Add turns this into a JSON null; at the top level the caller
    // receives the null pointer.
    default: return nullptr;  // binary data, discarded values
  }
}

// Recursion follows the document's nesting, which the reader caps at MaxDepth scopes.
std::unique_ptr<TJElement> TJElement::ReadFrom(TJsonReader& Reader) {
  // The kind of the next token decides the element, and each branch consumes exactly one whole
  // value. If a nested read throws, the unique_ptr of each open level frees what was built so far.
  switch (Reader.Peek()) {
    case TJsonToken::BeginObject: {
      auto Object = std::make_unique<TJObject>();
      Reader.ReadBeginObject();
      while (Reader.HasNext()) {
        const std::string Name = Reader.ReadName();
        // Add replaces a member of the same name, so for a repeated name the last value wins, in
        // the place of the first: {"a":1,"b":2,"a":3} reads as a = 3, b = 2.
        Object->Add(Name, ReadFrom(Reader));
      }
      Reader.ReadEndObject();
      return Object;
    }
    case TJsonToken::BeginArray: {
      auto Array = std::make_unique<TJArray>();
      Reader.ReadBeginArray();
      while (Reader.HasNext()) Array->Add(ReadFrom(Reader));
      Reader.ReadEndArray();
      return Array;
    }
    case TJsonToken::Boolean: return std::make_unique<TJPrimitive>(Reader.ReadBoolean());
    case TJsonToken::Null: Reader.ReadNull(); return std::make_unique<TJNull>();
    case TJsonToken::Number:
      // Numbers the reader does not class as floating point are kept as Int64, so large whole
      // numbers do not pass through a double.
      if (Reader.IsFloat()) return std::make_unique<TJPrimitive>(Reader.ReadDouble());
      return std::make_unique<TJPrimitive>(Reader.ReadInt64());
    case TJsonToken::Text: return std::make_unique<TJPrimitive>(Reader.ReadString());
    // Whatever cannot start a value ends here, such as a closing bracket.
    default: throw TJsonReader::EExpectedValue();
  }
}

std::unique_ptr<TJElement> TJElement::Parse(std::string_view Text) {
  Sys::TStringStream Stream(Text);
  TJsonReader Reader(Stream);
  auto Element = ReadFrom(Reader);
  // ReadFrom stops after one value, so a second one in the text is detected here.
  if (!Reader.Eof()) throw TJsonReader::EMultipleRootNotAllowed();
  return Element;
}

// ---------------------------------------------------------------------------------
// TJArray

std::unique_ptr<TJElement> TJArray::Clone() const {
  auto Copy = std::make_unique<TJArray>();
  Copy->FItems.reserve(FItems.size());
  // Copies each child in turn, so the two arrays share no element. Stored children are never null,
  // hence no test.
  for (const auto& Element : FItems) Copy->FItems.push_back(Element->Clone());
  return Copy;
}

// The single entry point for new elements; the typed overloads wrap their value in a TJPrimitive
// and come through here.
void TJArray::Add(std::unique_ptr<TJElement> Element) { FItems.push_back(OrNull(std::move(Element))); }
void TJArray::Add(std::string_view Value) { Add(std::make_unique<TJPrimitive>(Value)); }
void TJArray::Add(std::int32_t Value) { Add(std::make_unique<TJPrimitive>(Value)); }
void TJArray::Add(std::int64_t Value) { Add(std::make_unique<TJPrimitive>(Value)); }
void TJArray::Add(double Value) { Add(std::make_unique<TJPrimitive>(Value)); }
void TJArray::Add(bool Value) { Add(std::make_unique<TJPrimitive>(Value)); }

void TJArray::CheckIndex(std::int32_t Index) const {
  // Valid positions run from 0 to Count() - 1, so an empty array refuses each index.
  if (Index < 0 || Index >= Count()) RaiseOutOfRange();
}

void TJArray::Delete(std::int32_t Index) {
  CheckIndex(Index);
  // Destroys the element and moves the later ones down by one position, so references to the
  // deleted element become invalid.
  FItems.erase(FItems.begin() + Index);
}

TJElement& TJArray::GetItem(std::int32_t Index) const {
  CheckIndex(Index);
  // The reference stays good while the array grows, since the elements live on the heap, but not
  // after this element is replaced or deleted.
  return *FItems[static_cast<std::size_t>(Index)];
}

void TJArray::SetItem(std::int32_t Index, std::unique_ptr<TJElement> Element) {
  CheckIndex(Index);
  // Destroys the element that was there; a null pointer stores a JSON null.
  FItems[static_cast<std::size_t>(Index)] = OrNull(std::move(Element));
}

// ---------------------------------------------------------------------------------
// TJMember, TJMemberList, TJObject

TJMember::TJMember(std::string AName, std::unique_ptr<TJElement> AValue)
    : FName(std::move(AName)), FValue(OrNull(std::move(AValue))) {}

TJMember& TJMemberList::operator[](std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseOutOfRange();
  return *FItems[static_cast<std::size_t>(Index)];
}

std::unique_ptr<TJElement> TJObject::Clone() const {
  auto Copy = std::make_unique<TJObject>();
  // Fills the list directly instead of through Add, which would look up each name first. The
  // copy's own index stays empty until a look-up needs it; copying the index would leave its keys
  // viewing the names of the source.
  Copy->FMembers.FItems.reserve(FMembers.FItems.size());
  for (const TJMember& Member : *this)
    Copy->FMembers.FItems.push_back(std::make_unique<TJMember>(Member.Name(), Member.Value().Clone()));
  return Copy;
}

// Maps each name to its position. The keys are views, not copies; they survive growth of the list
// because each member is a separate heap object, but not the destruction of a member.
void TJObject::BuildIndex() const {
  FIndex.clear();
  FIndex.reserve(FMembers.FItems.size());
  for (std::size_t I = 0; I < FMembers.FItems.size(); ++I)
    FIndex.emplace(FMembers.FItems[I]->Name(), static_cast<std::int32_t>(I));
}

std::int32_t TJObject::IndexOf(std::string_view Name) const {
  // Up to IndexThreshold members a scan is enough and the index is not consulted.
  if (FMembers.FItems.size() <= IndexThreshold) {
    for (std::size_t I = 0; I < FMembers.FItems.size(); ++I)
      if (FMembers.FItems[I]->Name() == Name) return static_cast<std::int32_t>(I);
    return -1;
  }
  // Empty means not built yet or dropped by Remove. A const look-up can therefore write to the
  // object, so threads that share one need a lock even for reading.
  if (FIndex.empty()) BuildIndex();
  const auto Found = FIndex.find(Name);
  return Found == FIndex.end() ? -1 : Found->second;
}

void TJObject::Add(std::string_view Name, std::unique_ptr<TJElement> Value) {
  // Built before anything changes, so a failure here leaves the object as it was. The name is
  // copied, so the caller's text need not outlive the call.
  auto Member = std::make_unique<TJMember>(std::string(Name), std::move(Value));
  const std::int32_t Index = IndexOf(Name);
  if (Index >= 0) {
    // The index entry views the old member's name: drop it while that name still lives.
    if (!FIndex.empty()) FIndex.erase(Name);
    auto& Slot = FMembers.FItems[static_cast<std::size_t>(Index)];
    // The new member takes the old one's place, which keeps the order of names. The old member
    // dies here, and with it the element an earlier Get returned.
    Slot = std::move(Member);
    // The key has to view the new member's name, so the entry is made again from Slot and not from
    // the argument.
    if (!FIndex.empty() || FMembers.FItems.size() > IndexThreshold) FIndex.emplace(Slot->Name(), Index);
  } else {
    FMembers.FItems.push_back(std::move(Member));
    // An index in use is extended by the new last position. An empty one is left alone, even when
    // this member crosses the threshold, since the next look-up builds it in full.
    if (!FIndex.empty()) FIndex.emplace(FMembers.FItems.back()->Name(), Count() - 1);
  }
}

void TJObject::Add(std::string_view Name, std::string_view Value) { Add(Name, std::make_unique<TJPrimitive>(Value)); }
void TJObject::Add(std::string_view Name, std::int32_t Value) { Add(Name, std::make_unique<TJPrimitive>(Value)); }
void TJObject::Add(std::string_view Name, std::int64_t Value) { Add(Name, std::make_unique<TJPrimitive>(Value)); }
void TJObject::Add(std::string_view Name, double Value) { Add(Name, std::make_unique<TJPrimitive>(Value)); }
void TJObject::Add(std::string_view Name, bool Value) { Add(Name, std::make_unique<TJPrimitive>(Value)); }

void TJObject::Remove(std::string_view Name) {
  const std::int32_t Index = IndexOf(Name);
  if (Index < 0) return;
  // Has to come before the erase, because a key views the name that the erase frees.
  FIndex.clear();  // positions behind the member shift; rebuilt on the next look-up
  FMembers.FItems.erase(FMembers.FItems.begin() + Index);
}

// Null means that the name is missing; a member whose value is JSON null gives a TJNull element
// instead. The object keeps ownership of the result.
TJElement* TJObject::Get(std::string_view Name) const {
  const std::int32_t Index = IndexOf(Name);
  return Index >= 0 ? &FMembers.FItems[static_cast<std::size_t>(Index)]->Value() : nullptr;
}

// Returns copies in member order, so the result stays usable after the object changes.
std::vector<std::string> TJObject::keys(const TJObject& obj) {
  std::vector<std::string> Names;
  Names.reserve(obj.FMembers.FItems.size());
  for (const TJMember& Member : obj) Names.push_back(Member.Name());
  return Names;
}

// ---------------------------------------------------------------------------------
// TJPrimitive

std::unique_ptr<TJElement> TJPrimitive::Clone() const {
  // The visitor passes on the stored type itself, so an Int32 stays an Int32 in the copy.
  return std::visit(
      [](const auto& Value) -> std::unique_ptr<TJElement> { return std::make_unique<TJPrimitive>(Value); }, FValue);
}

std::string TJPrimitive::AsString() const {
  struct TText {
    // Gives "True" and "False", the words StrToBool accepts, and not the lower-case JSON literals;
    // strings likewise come back without quotes.
    std::string operator()(bool Value) const { return Value ? "True" : "False"; }
    std::string operator()(double Value) const { return NumberToStr(Value); }
    std::string operator()(std::int32_t Value) const { return std::to_string(Value); }
    std::string operator()(std::int64_t Value) const { return std::to_string(Value); }
    std::string operator()(const std::string& Value) const { return Value; }
  };
  return std::visit(TText{}, FValue);
}

bool TJPrimitive::AsBoolean() const {
  if (const bool* Value = std::get_if<bool>(&FValue)) return *Value;
  // Other types are judged by their text: the number 5 becomes "5" and reads as true, while a
  // string such as "yes" raises a conversion error.
  return StrToBool(AsString());
}

double TJPrimitive::AsDouble() const {
  if (const double* Value = std::get_if<double>(&FValue)) return *Value;
  // Converts directly instead of through text. Beyond 2^53 the result may be rounded:
  // 9007199254740993 gives 9007199254740992.
  if (IsInt64()) return static_cast<double>(AsInt64());
  return StrToFloat(AsString());
}

std::int32_t TJPrimitive::AsInteger() const {
  if (const std::int32_t* Value = std::get_if<std::int32_t>(&FValue)) return *Value;
  // Wraps around without an error: 4294967297 gives 1 and 4294967295 gives -1. Callers that may
  // meet larger numbers use AsInt64.
  if (const std::int64_t* Value = std::get_if<std::int64_t>(&FValue))
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*Value));  // the low 32 bits
  return StrToInt(AsString());
}

std::int64_t TJPrimitive::AsInt64() const {
  if (const std::int32_t* Value = std::get_if<std::int32_t>(&FValue)) return *Value;
  if (const std::int64_t* Value = std::get_if<std::int64_t>(&FValue)) return *Value;
  // Booleans, doubles and strings are read from their text, so the outcome depends on whether
  // StrToInt64 accepts it.
  return StrToInt64(AsString());
}

}  // namespace Trelk
