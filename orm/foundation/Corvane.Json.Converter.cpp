/*
 * Moves entities to and from JSON one member at a time, in the order their mapping lists the
 * members. The entity factory gives mapped classes the entity converter and passes other types to
 * the framework's object factory. On writing, a member's value is loaded, unwrapped and handed to
 * the converter of its real type; on reading, the steps run backwards and the value is wrapped
 * before it is stored. The free functions hold the rules for null and for choosing that converter.
 */
#include "orm/foundation/Corvane.Json.Converter.h"

#include "orm/core/Corvane.Json.BlobConverter.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "platform/Sys.Text.h"

namespace Corvane {

// A linear search in which the first match wins, so "fid" finds FId. It asks for members with the
// same two flags as WriteProperties, so a name written there can be found again on reading.
const TRttiOptimization* FindClassStateMember(TMappingExplorer& Explorer, Sys::TClass Clazz, std::string_view Name) {
  for (const TRttiOptimization* Member : Explorer.GetClassStateMembers(Clazz, true, false))
    if (Sys::SameText(Member->GetMemberName(), Name)) return Member;
  return nullptr;
}

void WriteMemberJson(Trelk::TJsonConverters& Converters, const TRttiOptimization& Member, const Sys::TValue& Value,
                     Trelk::TJsonWriter& Writer) {
  // An empty value is settled here, so the real type's converter is only called with something to
  // write.
  if (Value.IsEmpty())
    Writer.WriteNull();
  else
    Converters.Get(Trelk::TTypeToken(Member.GetRealType())).WriteJson(Writer, Value);
}

void ReadMemberJson(Trelk::TJsonConverters& Converters, const TRttiOptimization& Member, Trelk::TJsonReader& Reader,
                    Sys::TValue& Value) {
  // Both tests are needed: null for a member that is not nullable still goes to the real type's
  // converter, which decides what to make of it. The null branch does not assign Value, so it
  // stays as the caller passed it.
  if (Member.GetIsNullable() && Reader.IsNull())
    Reader.ReadNull();
  else
    Converters.Get(Trelk::TTypeToken(Member.GetRealType())).ReadJson(Reader, Value);
}

Sys::TValue WrapMemberJsonValue(Trelk::TJsonConverters& Converters, const TRttiOptimization& Member,
                                const Sys::TValue& Value) {
  return WrapMemberValue(Member.GetMemberType(), Value,
                         [&Converters](Sys::TObject* List) { Converters.ObjectAdopted(List); });
}

// ---- TCorvaneJsonObjectConverter ----

TCorvaneJsonObjectConverter::TCorvaneJsonObjectConverter(Sys::TClass AClass, Trelk::TJsonConverters& Converters,
                                                         TCorvaneJsonConverterFactory& Factory)
    : TJsonBaseObjectConverter(AClass, Converters, Factory), FFactory(Factory) {}

TMappingExplorer& TCorvaneJsonObjectConverter::Explorer() const { return FFactory.Explorer(); }

const TRttiOptimization* TCorvaneJsonObjectConverter::FindRttiInfo(Sys::TClass Clazz, std::string_view PropName) const {
  return FindClassStateMember(Explorer(), Clazz, PropName);
}

void TCorvaneJsonObjectConverter::WriteProperties(Sys::TObject& Instance, Trelk::TJsonWriter& Writer) {
  TMappingExplorer& E = Explorer();
  for (const TRttiOptimization* Member : E.GetClassStateMembers(Instance.ClassType(), true, false)) {
    E.ForceProxyLoad(&Instance, *Member);  // a lazy association is written with its content
    // Read after the forced load, because a value fetched earlier could miss the content just
    // loaded.
    const Sys::TValue Value = UnwrapMemberValue(E.GetMemberValue(&Instance, *Member));
    NotifyPropertyWrite(Instance, Member->GetMemberName());
    Writer.WriteName(Member->GetMemberName());
    WriteMemberJson(Converters(), *Member, Value, Writer);
  }
}

bool TCorvaneJsonObjectConverter::ReadProperty(std::string_view PropName, Sys::TObject& Instance,
                                               Trelk::TJsonReader& Reader) {
  const TRttiOptimization* Member = FindRttiInfo(Instance.ClassType(), PropName);
  // False reports the name as unknown; the factory's unknown-member setting turns that into an
  // error.
  if (Member == nullptr) return false;
  TMappingExplorer& E = Explorer();
  // An object the member holds already is filled in place and stays.
  Sys::TValue Value;
  if (Member->GetRealType()->IsInstance()) Value = UnwrapMemberValue(E.GetMemberValue(&Instance, *Member));
  // Must be noted before the read, which may fill Value. For FId, Value is empty here, so the 7
  // read is stored below; for a list the entity already holds it is not, and the items go into
  // that same list without a new store.
  const bool WasEmpty = Value.IsEmpty();
  ReadMemberJson(Converters(), *Member, Reader, Value);
  if (WasEmpty) E.SetMemberValue(&Instance, *Member, WrapMemberJsonValue(Converters(), *Member, Value));
  return true;
}

std::string_view TCorvaneJsonObjectConverter::QualifiedName(Sys::TClass AClass) { return AClass->QualifiedName(); }

Sys::TClass TCorvaneJsonObjectConverter::FindType(std::string_view Name) {
  const Sys::TRttiType* Type = Sys::TRttiContext().FindType(Name);
  // A name may belong to a record or enumeration, so the kind is tested before the type is taken
  // as a class.
  if (Type == nullptr || !Type->IsInstance()) return nullptr;
  // Only entities of this model: JSON must not make the reader create arbitrary classes.
  const Sys::TClass Clazz = Type->AsInstance();
  return Explorer().IsEntity(Clazz) ? Clazz : nullptr;
}

// ---- TCorvaneJsonConverterFactory ----

TCorvaneJsonConverterFactory::TCorvaneJsonConverterFactory(TMappingExplorer& AExplorer) : FExplorer(AExplorer) {
  SetInstanceRefSerialization(Trelk::TInstanceRefSerialization::Always);
  SetInstanceTypeSerialization(Trelk::TInstanceTypeSerialization::Always);
  SetMemberInclusion(Trelk::TMemberInclusion::AsDeclared);
  SetUnknownMemberHandling(Trelk::TUnknownMemberHandling::Error);
}

std::shared_ptr<Trelk::IJsonTypeConverter> TCorvaneJsonConverterFactory::CreateConverter(
    Trelk::TJsonConverters& Converters, const Trelk::TTypeToken& Token) {
  if (const Sys::TClass Clazz = Token.GetClass(); Clazz != nullptr && FExplorer.IsEntity(Clazz))
    return std::make_shared<TCorvaneJsonObjectConverter>(Clazz, Converters, *this);
  // Classes outside the model still get the reference and type settings made in the constructor,
  // since this same factory creates their converters.
  return TJsonObjectConverterFactory::CreateConverter(Converters, Token);
}

// ---- Registry, serializer, deserializer ----

TCorvaneJsonConverters::TCorvaneJsonConverters(TMappingExplorer& AExplorer)
    : FEntityFactory(std::make_shared<TCorvaneJsonConverterFactory>(AExplorer)) {
  SetObjectFactory(AExplorer.ObjectFactory());
  AddFactory(TJsonBlobConverter::Factory());
  AddFactory(FEntityFactory);
}

// Each serializer creates a registry and entity factory of its own, so it shares neither with a
// deserializer on the same explorer.
TCorvaneJsonSerializer::TCorvaneJsonSerializer(TMappingExplorer& AExplorer)
    : TJsonSerializer(std::make_unique<TCorvaneJsonConverters>(AExplorer)) {}

TCorvaneJsonDeserializer::TCorvaneJsonDeserializer(TMappingExplorer& AExplorer)
    : TJsonDeserializer(std::make_unique<TCorvaneJsonConverters>(AExplorer)) {}

}  // namespace Corvane
