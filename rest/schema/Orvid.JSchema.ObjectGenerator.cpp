// Plain classes as JSON objects of their bound fields.
#include "rest/schema/Orvid.JSchema.ObjectGenerator.h"

#include "core/Trelk.Rtti.Utils.h"

namespace Orvid {

namespace {

// Turns a class into an object schema by reflecting over its members once and then building one
// property per member. BindFields filters and names the members, GetBoundFields keeps its result
// per class, and CreateSchema walks that list and asks the registry for each member's schema. The
// filter here drops members that have no parent or come from TObject itself.
bool DeclaredByRoot(const Sys::TRttiMember& Member) {
  return Member.Parent() == nullptr || Member.Parent() == Sys::TypeInfo<Sys::TObject>();
}

// An attribute with an empty name still counts as present, but the name then comes from the
// class's naming strategy.
std::string JsonName(const Sys::TRttiMember& Member, const Trelk::TDefaultNamingStrategy& Naming) {
  const auto* Property = Member.GetAttribute<Trelk::JsonPropertyAttribute>();
  return Property != nullptr && !Property->Name().empty() ? Property->Name()
                                                          : Naming.ResolvePropertyName(Member.Name());
}

std::vector<TJSchemaBoundField> BindFields(Sys::TClass Class) {
  std::vector<TJSchemaBoundField> Fields;
  if (Class == Sys::TypeInfo<Sys::TObject>()) return Fields;
  const Trelk::TDefaultNamingStrategy& Naming = Trelk::NamingStrategyOf(Class);
  for (const Sys::TRttiField* Field : Class->GetFields()) {
    // Fields are opt-out. One without type information is dropped here, as there would be no type
    // to build a schema from.
    if (DeclaredByRoot(*Field) || Field->FieldType() == nullptr || Field->HasAttribute<Trelk::JsonIgnoreAttribute>())
      continue;
    Fields.emplace_back(JsonName(*Field, Naming), *Field, true, true);
  }
  for (const Sys::TRttiProperty* Prop : Class->GetProperties()) {
    // Properties are opt-in: without JsonPropertyAttribute they stay out. Their two flags follow
    // the accessors, while a field gets true for both.
    if (DeclaredByRoot(*Prop) || Prop->PropertyType() == nullptr || !Prop->HasAttribute<Trelk::JsonPropertyAttribute>())
      continue;
    Fields.emplace_back(JsonName(*Prop, Naming), *Prop, Prop->IsReadable(), Prop->IsWritable());
  }
  return Fields;
}

}  // namespace

const Sys::TRttiType* TJSchemaBoundField::MemberType() const {
  return Trelk::TRttiUtils::GetInstance().GetMemberRttiType(*FMember);
}

std::shared_ptr<IJSchemaGenerator> TJSchemaObjectGeneratorFactory::CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                                   const TTypeToken& TypeToken) {
  const Sys::TClass Class = TypeToken.GetClass();
  if (Class == nullptr) return nullptr;
  return std::make_shared<TJSchemaObjectGenerator>(Class, Context.Generators());
}

const std::vector<TJSchemaBoundField>& TJSchemaObjectGenerator::GetBoundFields(Sys::TClass Class) {
  auto Found = FBoundFields.find(Class);
  // The returned reference stays good when other classes are added later, because unordered_map
  // does not move its elements on insertion or rehash.
  if (Found == FBoundFields.end()) Found = FBoundFields.emplace(Class, BindFields(Class)).first;
  return Found->second;
}

std::unique_ptr<TJsonSchema> TJSchemaObjectGenerator::CreateSchema() {
  auto Schema = std::make_unique<TObjectSchema>();
  TJSchemaDefinitionsOffer Offer(FGenerators, *Schema);
  for (const TJSchemaBoundField& Field : GetBoundFields(FClass)) {
    const TTypeToken Token(Field.MemberType());
    // Building a class member inline would never end for a class with a field of its own type, so
    // classes go through ProcessRef. Other types get a fresh schema of their own on each call.
    std::unique_ptr<TJsonSchema> Member =
        Token.IsClass() ? FGenerators.ProcessRef(Token) : FGenerators.Get(Token)->CreateSchema();
    Schema->Properties().Add(Field.Name(), Member.release());
  }
  return Schema;
}

}  // namespace Orvid
