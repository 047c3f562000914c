// Serializer, deserializer, JSON tree helpers and the string map.
#include "core/serialization/Trelk.Json.Serializer.h"

#include <algorithm>

namespace Trelk {

namespace {

// Routes the registry's object notifications to one recorder for the length of a run, so
// that a registry shared with others never calls back into a finished serializer.
class TObjectRecording {
 public:
  // State from an earlier run is cleared first, so that its identifiers do not carry over. Objects
  // is captured by reference and must outlive the recording. A registry serves one run at a time,
  // as a second recording would replace these handlers.
  TObjectRecording(TJsonConverters& Converters, std::vector<Sys::TObject*>& Objects) : FConverters(Converters) {
    FConverters.ResetState();
    FConverters.SetOnObjectProcessed([&Objects](Sys::TObject* Obj) { Objects.push_back(Obj); });
    // An adopted object is usually among the last ones created: search from the end.
    FConverters.SetOnObjectAdopted([&Objects](Sys::TObject* Obj) {
      // A reverse iterator's base() points one element past the one it names, hence the step. In
      // {A, B, C} with B found, std::next(Found) names A and its base() points to B. An object
      // removed here is not deleted by ~TJsonDeserializer.
      const auto Found = std::find(Objects.rbegin(), Objects.rend(), Obj);
      if (Found != Objects.rend()) Objects.erase(std::next(Found).base());
    });
  }
  ~TObjectRecording() {
    FConverters.SetOnObjectProcessed(nullptr);
    FConverters.SetOnObjectAdopted(nullptr);
  }
  TObjectRecording(const TObjectRecording&) = delete;
  TObjectRecording& operator=(const TObjectRecording&) = delete;

 private:
  TJsonConverters& FConverters;
};

}  // namespace

TTypeToken TJsonSerializer::TokenOf(const Sys::TValue& Value) {
  // The object's own class goes before the declared type, so with IfNeeded a top-level object
  // carries no type annotation.
  const Sys::TObject* Obj = Value.IsObject() ? Value.AsObject() : nullptr;
  return TTypeToken(Obj != nullptr && Obj->ClassType() != nullptr ? Obj->ClassType() : Value.TypeInfo());
}

void TJsonSerializer::Write(const Sys::TValue& Value, const TTypeToken& Token, TJsonWriter& Writer) {
  FWritten.clear();
  const TObjectRecording Recording(*FConverters, FWritten);
  FConverters->Get(Token).WriteJson(Writer, Value);
}

std::string TJsonSerializer::Write(const Sys::TValue& Value, const TTypeToken& Token) {
  Sys::TStringStream Stream;
  {
    TJsonWriter Writer(Stream);
    Writer.SetIndentLength(FIndentLength);
    Write(Value, Token, Writer);
    Writer.Close();
  }
  return Stream.DataString();
}

TJsonDeserializer::~TJsonDeserializer() {
  if (!FOwnsObjects) return;
  for (auto It = FCreated.rbegin(); It != FCreated.rend(); ++It) delete *It;
}

Sys::TValue TJsonDeserializer::Read(TJsonReader& Reader, const TTypeToken& Token) {
  // FCreated is not cleared as FWritten is: objects from several reads collect in it, and those
  // recorded before a failure stay there.
  const TObjectRecording Recording(*FConverters, FCreated);
  Sys::TValue Value;
  FConverters->Get(Token).ReadJson(Reader, Value);
  return Value;
}

Sys::TValue TJsonDeserializer::Read(Sys::TStream& Stream, const TTypeToken& Token) {
  TJsonReader Reader(Stream);
  Sys::TValue Value = Read(Reader, Token);
  // Further text is an error here and in the overload for text, which calls this one; the
  // TJsonReader overload leaves the rest of the input to its caller.
  if (!Reader.Eof()) throw EJsonSerializationException("Unexpected text after the JSON value");
  return Value;
}

Sys::TValue TJsonDeserializer::Read(std::string_view Text, const TTypeToken& Token) {
  Sys::TStringStream Stream(Text);
  return Read(Stream, Token);
}

void TJsonDeserializer::ReadInto(TJsonReader& Reader, Sys::TObject& Target) {
  const TObjectRecording Recording(*FConverters, FCreated);
  const Sys::TClass Class = Target.ClassType();
  Sys::Assert(Class != nullptr, "ReadInto needs an object of a registered class");
  // Value refers to Target, so an object converter fills it instead of creating an object.
  Sys::TValue Value = Sys::TValue::From(&Target);
  FConverters->Get(TTypeToken(Class)).ReadJson(Reader, Value);
}

TJObject* AsJObject(TJElement* Element) noexcept {
  return Element != nullptr && Element->IsObject() ? &Element->AsObject() : nullptr;
}

TJArray* AsJArray(TJElement* Element) noexcept {
  return Element != nullptr && Element->IsArray() ? &Element->AsArray() : nullptr;
}

std::vector<std::string> JObjectKeys(const TJObject& Object) { return TJObject::keys(Object); }

// An absent element and JSON null both give the empty string, so a lookup result can be passed
// unchecked.
std::string JToStr(const TJElement* Element) {
  return Element == nullptr || Element->IsNull() ? std::string() : Element->AsString();
}

std::int64_t JToInt(const TJElement* Element) {
  return Element == nullptr || Element->IsNull() ? 0 : Element->AsInt64();
}

bool JToBool(const TJElement* Element) { return Element != nullptr && !Element->IsNull() && Element->AsBoolean(); }

TStringMap::~TStringMap() {
  if (FOwnsObjects)
    for (auto& [Key, Value] : FItems) delete Value;
}

void TStringMap::Add(const std::string& Key, Sys::TObject* Value) {
  // On a duplicate the present entry stays and Value is not stored, so it remains with the caller.
  if (!FItems.try_emplace(Key, Value).second) throw Sys::EListError(Sys::Format("Duplicate key \"%s\"", Key));
}

void TStringMap::AddOrSetValue(const std::string& Key, Sys::TObject* Value) {
  auto [Entry, Added] = FItems.try_emplace(Key, Value);
  if (Added) return;
  // Setting the same object again must not delete it, or the map would keep a pointer to a freed
  // object.
  if (FOwnsObjects && Entry->second != Value) delete Entry->second;
  Entry->second = Value;
}

Sys::TObject* TStringMap::GetItem(std::string_view Key) const {
  const auto Found = FItems.find(std::string(Key));
  if (Found == FItems.end()) throw Sys::EListError(Sys::Format("Key \"%s\" not found", Key));
  return Found->second;
}

}  // namespace Trelk
