/*
 * Chooses through the ORM mapping which members of an entity are written to replication JSON, and
 * stores the values read back. The factory creates a converter for each class asked of it and
 * holds the settings for custom members and identifier-only mode. Converters look these up through
 * their reference to the factory on each write, so a changed setting also reaches converters that
 * already exist. Writing selects members by nesting depth, while reading finds each name in the
 * mapping and reports unknown ones to the base converter.
 */
#include "replication/Mirel.Json.Converter.h"

#include "core/Trelk.Collections.h"
#include "orm/foundation/Corvane.Json.Converter.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "platform/Sys.Text.h"

namespace Mirel {

using Corvane::TRttiOptimization;

// ---- TMirelJsonObjectConverter ----

TMirelJsonObjectConverter::TMirelJsonObjectConverter(Sys::TClass AClass, Trelk::TJsonConverters& Converters,
                                                     TMirelJsonConverterFactory& Factory)
    : TJsonBaseObjectConverter(AClass, Converters, Factory), FFactory(Factory) {}

Corvane::TMappingExplorer& TMirelJsonObjectConverter::Explorer() const noexcept { return FFactory.Explorer(); }

const std::vector<const TRttiOptimization*>& TMirelJsonObjectConverter::CustomMembers() const noexcept {
  return FFactory.CustomMembers();
}

bool TMirelJsonObjectConverter::IsMasterObject() const noexcept { return FFactory.IsMasterObject(); }

const TRttiOptimization* TMirelJsonObjectConverter::FindRttiInfo(Sys::TClass Clazz, std::string_view Name) const {
  return Corvane::FindClassStateMember(Explorer(), Clazz, Name);
}

// For an order that refers to a customer, the order is at depth 1 and gives its full state, while
// the customer at depth 2 gives only its identifier. In identifier-only mode the order is cut down
// in the same way. The cut also stops the writer from following references through the whole
// object graph.
std::vector<const TRttiOptimization*> TMirelJsonObjectConverter::MembersToWrite(Sys::TClass Clazz) const {
  // Depth 1 is the outermost object; anything deeper is a reference to another entity.
  if (IsMasterObject() || Depth() >= 2) {
    std::vector<const TRttiOptimization*> Ids;
    if (const Corvane::TMetaId* Id = Explorer().GetId(Clazz))
      for (const auto& Member : Id->IdMembers) Ids.push_back(Member.get());
    return Ids;
  }
  // Reached at depth 1 only, so custom members never replace the identifier of a nested entity.
  if (!CustomMembers().empty()) return CustomMembers();
  return Explorer().GetClassStateMembers(Clazz, true, false);
}

void TMirelJsonObjectConverter::WriteProperties(Sys::TObject& Instance, Trelk::TJsonWriter& Writer) {
  Corvane::TMappingExplorer& E = Explorer();
  for (const TRttiOptimization* Member : MembersToWrite(Instance.ClassType())) {
    const Sys::TRttiType* RealType = Member->GetRealType();
    // Skipped before ForceProxyLoad, so that a lazy list is not loaded just to be left out.
    if (RealType != nullptr && RealType->IsInstance() && E.IsObjectList(RealType)) continue;
    if (Corvane::IsDynamicPropertiesType(Member->GetMemberType()))
      throw EDynamicPropertiesNotSupported(Member->DeclaringClass()->Name());
    // A lazy member has to be loaded before its value is taken in the next step.
    E.ForceProxyLoad(&Instance, *Member);
    const Sys::TValue Value = Corvane::UnwrapMemberValue(E.GetMemberValue(&Instance, *Member));
    NotifyPropertyWrite(Instance, Member->GetMemberName());
    // The member name is written, not a column name; ReadProperty looks it up again through
    // FindRttiInfo.
    Writer.WriteName(Member->GetMemberName());
    Corvane::WriteMemberJson(Converters(), *Member, Value, Writer);
  }
}

bool TMirelJsonObjectConverter::ReadProperty(std::string_view PropName, Sys::TObject& Instance,
                                             Trelk::TJsonReader& Reader) {
  const TRttiOptimization* Member = FindRttiInfo(Instance.ClassType(), PropName);
  // Nothing has been taken from the reader yet, so the base converter can still treat the name as
  // an unknown member.
  if (Member == nullptr) return false;
  Corvane::TMappingExplorer& E = Explorer();
  const Sys::TRttiType* RealType = Member->GetRealType();
  // Lists are never written, so one in the text is not ours to read.
  if (RealType->IsInstance() && E.IsObjectList(RealType)) return false;
  Sys::TValue Value;
  Corvane::ReadMemberJson(Converters(), *Member, Reader, Value);
  // The counterpart of UnwrapMemberValue in WriteProperties: the plain value goes back into the
  // form the member is declared with.
  E.SetMemberValue(&Instance, *Member, Corvane::WrapMemberJsonValue(Converters(), *Member, Value));
  return true;
}

std::string_view TMirelJsonObjectConverter::QualifiedName(Sys::TClass AClass) { return AClass->QualifiedName(); }

Sys::TClass TMirelJsonObjectConverter::FindType(std::string_view Name) {
  const Sys::TRttiType* Type = FContext.FindType(Name);
  if (Type == nullptr || !Type->IsInstance()) return nullptr;
  const Sys::TClass Found = Type->AsInstance();
  return Found == Clazz() || Explorer().Contains(Found) ? Found : nullptr;
}

// ---- TMirelJsonConverterFactory ----

TMirelJsonConverterFactory::TMirelJsonConverterFactory(Corvane::TMappingExplorer& AExplorer) : FExplorer(AExplorer) {
  // Serializer and deserializer both get their factory through this constructor, so the two sides
  // agree on these options.
  SetInstanceRefSerialization(Trelk::TInstanceRefSerialization::Always);
  SetInstanceTypeSerialization(Trelk::TInstanceTypeSerialization::Always);
  SetMemberInclusion(Trelk::TMemberInclusion::AsDeclared);
  // A member the receiving model does not know stops the entry with an error instead of being lost
  // unnoticed.
  SetUnknownMemberHandling(Trelk::TUnknownMemberHandling::Error);
}

std::shared_ptr<Trelk::IJsonTypeConverter> TMirelJsonConverterFactory::CreateConverter(
    Trelk::TJsonConverters& Converters, const Trelk::TTypeToken& Token) {
  const Sys::TClass Clazz = Token.GetClass();
  // Null declines the type and leaves it to the other factories; a token without a class is a type
  // that is not a class at all.
  if (Clazz == nullptr || Trelk::FindListOps(Clazz) != nullptr) return nullptr;
  return std::make_shared<TMirelJsonObjectConverter>(Clazz, Converters, *this);
}

}  // namespace Mirel
