#include "orm/foundation/Corvane.Json.Converter.h"

#include "orm/core/Corvane.Json.BlobConverter.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "platform/Sys.Text.h"

namespace Corvane {

namespace {

// A proxy list read for a member is owned by the proxy, no longer by the reader.
Sys::TValue Wrap(const Sys::TRttiType* Type, const Sys::TValue& Real, Trelk::TJsonConverters& Converters) {
  return WrapMemberValue(Type, Real, [&Converters](Sys::TObject* List) { Converters.ObjectAdopted(List); });
}

}  // namespace

// ---- TCorvaneJsonObjectConverter ----

TCorvaneJsonObjectConverter::TCorvaneJsonObjectConverter(Sys::TClass AClass, Trelk::TJsonConverters& Converters,
                                                         TCorvaneJsonConverterFactory& Factory)
    : TJsonBaseObjectConverter(AClass, Converters, Factory), FFactory(Factory) {}

TMappingExplorer& TCorvaneJsonObjectConverter::Explorer() const { return FFactory.Explorer(); }

const TRttiOptimization* TCorvaneJsonObjectConverter::FindRttiInfo(Sys::TClass Clazz, std::string_view PropName) const {
  for (const TRttiOptimization* Member : Explorer().GetClassStateMembers(Clazz, true, false))
    if (Sys::SameText(Member->GetMemberName(), PropName)) return Member;
  return nullptr;
}

void TCorvaneJsonObjectConverter::WriteProperties(Sys::TObject& Instance, Trelk::TJsonWriter& Writer) {
  TMappingExplorer& E = Explorer();
  for (const TRttiOptimization* Member : E.GetClassStateMembers(Instance.ClassType(), true, false)) {
    E.ForceProxyLoad(&Instance, *Member);  // a lazy association is written with its content
    const Sys::TValue Value = UnwrapMemberValue(E.GetMemberValue(&Instance, *Member));
    NotifyPropertyWrite(Instance, Member->GetMemberName());
    Writer.WriteName(Member->GetMemberName());
    if (Value.IsEmpty())
      Writer.WriteNull();
    else
      Converters().Get(Trelk::TTypeToken(Member->GetRealType())).WriteJson(Writer, Value);
  }
}

bool TCorvaneJsonObjectConverter::ReadProperty(std::string_view PropName, Sys::TObject& Instance,
                                               Trelk::TJsonReader& Reader) {
  const TRttiOptimization* Member = FindRttiInfo(Instance.ClassType(), PropName);
  if (Member == nullptr) return false;
  TMappingExplorer& E = Explorer();
  // An object the member holds already is filled in place and stays.
  Sys::TValue Value;
  if (Member->GetRealType()->IsInstance()) Value = UnwrapMemberValue(E.GetMemberValue(&Instance, *Member));
  const bool WasEmpty = Value.IsEmpty();
  if (Member->GetIsNullable() && Reader.IsNull())
    Reader.ReadNull();  // a nullable without a value, whatever the wrapped type makes of null
  else
    Converters().Get(Trelk::TTypeToken(Member->GetRealType())).ReadJson(Reader, Value);
  if (WasEmpty) E.SetMemberValue(&Instance, *Member, Wrap(Member->GetMemberType(), Value, Converters()));
  return true;
}

std::string TCorvaneJsonObjectConverter::QualifiedName(Sys::TClass AClass) { return AClass->QualifiedName(); }

Sys::TClass TCorvaneJsonObjectConverter::FindType(std::string_view Name) {
  const Sys::TRttiType* Type = Sys::TRttiContext().FindType(Name);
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
  return TJsonObjectConverterFactory::CreateConverter(Converters, Token);
}

// ---- Registry, serializer, deserializer ----

TCorvaneJsonConverters::TCorvaneJsonConverters(TMappingExplorer& AExplorer)
    : FEntityFactory(std::make_shared<TCorvaneJsonConverterFactory>(AExplorer)) {
  SetObjectFactory(AExplorer.ObjectFactory());
  AddFactory(TJsonBlobConverter::Factory());
  AddFactory(FEntityFactory);
}

TCorvaneJsonSerializer::TCorvaneJsonSerializer(TMappingExplorer& AExplorer)
    : TJsonSerializer(std::make_unique<TCorvaneJsonConverters>(AExplorer)) {}

TCorvaneJsonDeserializer::TCorvaneJsonDeserializer(TMappingExplorer& AExplorer)
    : TJsonDeserializer(std::make_unique<TCorvaneJsonConverters>(AExplorer)) {}

}  // namespace Corvane
