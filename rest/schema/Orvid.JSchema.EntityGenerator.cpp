// Entity classes described from the REST model.
#include "rest/schema/Orvid.JSchema.EntityGenerator.h"

#include "rest/model/Orvid.Corvane.Model.h"

namespace Orvid {

namespace {

// Builds an entity's schema from the model in two passes, simple properties and then navigation
// properties. Both append to one shared array of required names, and both visit base types first.
// The registry reaches this code through the factory. The generator in turn calls back into the
// registry for member types, so creating one schema can create further entity schemas as
// definitions.
constexpr const char* RequiredMember = "x-required";

void AddCustom(TJsonSchema& Schema, const char* Name, std::unique_ptr<Trelk::TJElement> Value) {
  Schema.CustomData().Add(Name, Value.release());
}

void AddCustomIfSet(TJsonSchema& Schema, const char* Name, std::int32_t Value) {
  // Zero counts as not set: length 50 with precision 0 writes only "x-length".
  if (Value != 0) AddCustom(Schema, Name, std::make_unique<Trelk::TJPrimitive>(Value));
}

const TOrvidEntityType& RootType(const TOrvidEntityType& Type) {
  const TOrvidEntityType* Root = &Type;
  while (Root->BaseType() != nullptr) Root = Root->BaseType();
  return *Root;
}

}  // namespace

std::shared_ptr<IJSchemaGenerator> TOrvidJSchemaGeneratorFactory::CreateGenerator(TJSchemaGeneratorContext& /*Context*/,
                                                                                  const TTypeToken& TypeToken) {
  const Sys::TClass Class = TypeToken.GetClass();
  // Returning nullptr sends the registry on to its next factory, so classes outside the model
  // still get a generator there.
  if (Class == nullptr || !FModel.Explorer().Contains(Class)) return nullptr;
  return std::make_shared<TOrvidJSchemaGenerator>(Class, *this);
}

std::unique_ptr<TJsonSchema> TOrvidJSchemaGenerator::CreateSchema() {
  const TOrvidEntityType& Type = *FFactory.Model().GetEntityTypeByClass(FClass);
  auto Schema = std::make_unique<TObjectSchema>();
  // Declared after Schema so that on a throw it is destroyed first and withdraws the pointer
  // before the tree is freed. It must also precede the navigation pass, because ProcessRef writes
  // inline schemas while no definitions are stored.
  TJSchemaDefinitionsOffer Offer(FFactory.Generators(), *Schema);
  auto Required = std::make_unique<Trelk::TJArray>();
  Trelk::TJArray& RequiredNames = *Required;
  // Only the pointer moves, so RequiredNames stays valid and the passes below fill the array
  // inside the schema.
  AddCustom(*Schema, RequiredMember, std::move(Required));
  AddSimpleProperties(*Schema, Type, RequiredNames);
  AddNavigationProperties(*Schema, Type, RequiredNames);
  if (RequiredNames.Count() == 0) Schema->CustomData().Remove(RequiredMember);

  auto Keys = std::make_unique<Trelk::TJArray>();
  // The key is read from the topmost base type, so a derived entity lists the key of its root.
  for (const TOrvidProperty* Key : RootType(Type).Key()) Keys->Add(Key->Name());
  AddCustom(*Schema, "x-keys", std::move(Keys));
  return Schema;
}

void TOrvidJSchemaGenerator::AddSimpleProperties(TObjectSchema& Schema, const TOrvidEntityType& Type,
                                                 Trelk::TJArray& Required) const {
  if (Type.BaseType() != nullptr) AddSimpleProperties(Schema, *Type.BaseType(), Required);
  for (const TOrvidSimpleProperty* Prop : Type.Properties()) {
    const Corvane::TRttiOptimization& Member = FFactory.Model().GetPropertyInfo(*Prop).RttiInfo();
    // Simple members are described inline; a type without a generator raises
    // EJsonGeneratorNotFound.
    std::unique_ptr<TJsonSchema> PropSchema =
        FFactory.Generators().Get(TTypeToken(Member.GetRealType()))->CreateSchema();
    // What the entity payloads send for an unset nullable member or an empty blob.
    PropSchema->SetNullable(Member.GetIsNullable() || FFactory.Model().Explorer().IsBlob(Member));
    if (const TOrvidScalarType* ModelType = Prop->PropertyType())
      AddCustom(*PropSchema, "x-data-type", std::make_unique<Trelk::TJPrimitive>(ModelType->QualifiedName()));
    PropSchema->SetDescription(Prop->Description());
    AddCustomIfSet(*PropSchema, "x-length", Prop->Length());
    AddCustomIfSet(*PropSchema, "x-precision", Prop->Precision());
    AddCustomIfSet(*PropSchema, "x-scale", Prop->Scale());
    Schema.Properties().Add(Prop->Name(), PropSchema.release());
    // Independent of nullability, which comes from the class member, so a property can be both
    // required and nullable.
    if (Prop->Required()) Required.Add(Prop->Name());
  }
}

void TOrvidJSchemaGenerator::AddNavigationProperties(TObjectSchema& Schema, const TOrvidEntityType& Type,
                                                     Trelk::TJArray& Required) const {
  if (Type.BaseType() != nullptr) AddNavigationProperties(Schema, *Type.BaseType(), Required);
  for (const TOrvidNavigationProperty* Prop : Type.NavigationProperties()) {
    const TTypeToken Token(FFactory.Model().GetNavPropInfo(*Prop).GetRealType());
    // For Order -> Customer -> Order, the inner Order becomes a definition, and its Customer finds
    // the existing key and ends the cycle.
    std::unique_ptr<TJsonSchema> PropSchema = FFactory.Generators().ProcessRef(Token);
    PropSchema->SetDescription(Prop->Description());
    // An association without a target, and a list not read, are sent as null.
    PropSchema->SetNullable(!Prop->Required());
    Schema.Properties().Add(Prop->Name(), PropSchema.release());
    if (Prop->Required()) Required.Add(Prop->Name());
  }
}

}  // namespace Orvid
