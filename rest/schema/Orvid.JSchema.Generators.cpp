// Schema generators of scalar, enumeration, set, array, string-list, nullable and JSON
// value types, the default factory list, the registry with its reference processing and
// the registry of a REST model.
#include "rest/schema/Orvid.JSchema.Generators.h"

#include <array>
#include <exception>
#include <string_view>

#include "core/Trelk.Collections.h"
#include "core/Trelk.Rtti.Utils.h"
#include "rest/schema/Orvid.JSchema.BlobGenerator.h"
#include "rest/schema/Orvid.JSchema.CriteriaResultGenerator.h"
#include "rest/schema/Orvid.JSchema.EntityGenerator.h"
#include "rest/schema/Orvid.JSchema.ListGenerator.h"
#include "rest/schema/Orvid.JSchema.ObjectGenerator.h"
#include "rest/schema/Orvid.JSchema.OrderedDictionaryGenerator.h"

namespace Orvid {

namespace {

// Generic class names under which a dictionary's item type is its second argument; the
// first is the key type.
constexpr std::array<std::string_view, 3> KeyedGenericNames = {"TDictionary<", "TOrderedDictionary<",
                                                               "TOrderedObjectDictionary<"};

// The simple class name of the platform's JSON value base class.
constexpr std::string_view JsonValueBaseClassName = "TJSONAncestor";

std::string TypeName(const TTypeToken& Token) {
  return Token.TypeInfo() ? Token.TypeInfo()->Name() : std::string("nil");
}

bool IsKeyedGeneric(const Sys::TRttiType* Type) {
  const auto& Utils = Trelk::TRttiUtils::GetInstance();
  for (const std::string_view Name : KeyedGenericNames)
    if (Utils.IsGenericOf(Type, Name)) return true;
  return false;
}

std::unique_ptr<TJsonSchema> ArrayOf(std::unique_ptr<TJsonSchema> Item) {
  auto Array = std::make_unique<TArraySchema>();
  Array->ItemSchemas().Add(Item.release());
  return Array;
}

}  // namespace

// ---- Factories and generators ----

std::shared_ptr<IJSchemaGenerator> TJSchemaGeneratorFactory::CreateGenerator(TJSchemaGeneratorContext& /*Context*/,
                                                                             const TTypeToken& TypeToken) {
  return TypeToken == FTypeToken ? FGenerator : nullptr;
}

std::shared_ptr<IJSchemaGenerator> TJSchemaStringsGeneratorFactory::CreateGenerator(
    TJSchemaGeneratorContext& /*Context*/, const TTypeToken& TypeToken) {
  const Sys::TClass Class = TypeToken.GetClass();
  if (Class == nullptr || !Class->InheritsFrom(static_cast<Sys::TClass>(Sys::TypeInfo<Sys::TList<std::string>>())))
    return nullptr;
  return std::make_shared<TJSchemaStringsGenerator>();
}

std::unique_ptr<TJsonSchema> TJSchemaStringsGenerator::CreateSchema() {
  return ArrayOf(std::make_unique<TStringSchema>());
}

std::shared_ptr<IJSchemaGenerator> TJSchemaEnumGeneratorFactory::CreateGenerator(TJSchemaGeneratorContext& /*Context*/,
                                                                                 const TTypeToken& TypeToken) {
  const Sys::PTypeInfo Type = TypeToken.TypeInfo();
  if (Type == nullptr || !Type->IsEnumeration()) return nullptr;
  const Trelk::JsonEnumValuesAttribute* Texts = nullptr;
  if (Trelk::TRttiUtils::GetInstance().TryGetAttribute(*Type, Texts))
    return std::make_shared<TJSchemaValuedEnumGenerator>(Texts->Values());
  return std::make_shared<TJSchemaEnumGenerator>(TypeToken);
}

std::unique_ptr<TJsonSchema> TJSchemaEnumGenerator::CreateSchema() {
  const Sys::TRttiEnumerationType* Type = FTypeToken.TypeInfo()->AsEnumeration();
  auto Schema = std::make_unique<TStringSchema>();
  for (std::int64_t Ordinal = Type->MinValue(); Ordinal <= Type->MaxValue(); ++Ordinal)
    Schema->Enum().emplace_back(Type->GetName(Ordinal));
  return Schema;
}

std::unique_ptr<TJsonSchema> TJSchemaValuedEnumGenerator::CreateSchema() {
  auto Schema = std::make_unique<TStringSchema>();
  Schema->Enum() = FValues;
  return Schema;
}

std::shared_ptr<IJSchemaGenerator> TJSchemaSetGeneratorFactory::CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                                const TTypeToken& TypeToken) {
  const Sys::PTypeInfo Type = TypeToken.TypeInfo();
  if (Type == nullptr || Type->TypeKind() != Sys::TTypeKind::Set) return nullptr;
  const Sys::TRttiType* Element = Type->AsSet()->ElementType();
  if (Element == nullptr) return nullptr;
  auto ElementGenerator = Context.Generators().Find(TTypeToken(Element));
  if (!ElementGenerator) return nullptr;
  return std::make_shared<TJSchemaSetGenerator>(TypeToken, std::move(ElementGenerator));
}

std::unique_ptr<TJsonSchema> TJSchemaSetGenerator::CreateSchema() {
  auto Schema = ArrayOf(FElementGenerator->CreateSchema());
  static_cast<TArraySchema&>(*Schema).SetUniqueItems(true);
  return Schema;
}

std::shared_ptr<IJSchemaGenerator> TJSchemaArrayGeneratorFactory::CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                                  const TTypeToken& TypeToken) {
  const Sys::PTypeInfo Type = TypeToken.TypeInfo();
  if (Type == nullptr || !Type->IsDynamicArray()) return nullptr;
  const Sys::TRttiType* Element = Type->AsDynamicArray()->ElementType();
  if (Element == nullptr) return nullptr;
  return std::make_shared<TJSchemaArrayGenerator>(TypeToken, TTypeToken(Element), Context.Generators());
}

TJSchemaArrayGenerator::TJSchemaArrayGenerator(TTypeToken ArrayToken, TTypeToken ElementToken,
                                               TJSchemaGenerators& Generators)
    : FArrayToken(ArrayToken), FElementToken(ElementToken), FGenerators(Generators) {
  // Resolved now so that an element type without generator fails the factory search;
  // the registry caches the answer for CreateSchema.
  (void)Generators.Get(ElementToken);
}

std::unique_ptr<TJsonSchema> TJSchemaArrayGenerator::CreateSchema() {
  auto Array = std::make_unique<TArraySchema>();
  TJSchemaDefinitionsOffer Offer(FGenerators, *Array);
  Array->ItemSchemas().Add(FGenerators.ProcessRef(FElementToken).release());
  return Array;
}

std::shared_ptr<IJSchemaGenerator> TJSchemaNullableGeneratorFactory::CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                                     const TTypeToken& TypeToken) {
  const auto& Utils = Trelk::TRttiUtils::GetInstance();
  const Sys::TRttiType* Type = TypeToken.TypeInfo();
  if (!Utils.IsNullable(Type)) return nullptr;
  const Sys::TRttiType* Real = Utils.GetRealType(Type);
  // A wrapper without a value field is its own real type; asking for it again would
  // never end.
  if (Real == Type) return nullptr;
  return std::make_shared<TJSchemaNullableGenerator>(Context.Generators().Get(TTypeToken(Real)));
}

std::shared_ptr<IJSchemaGenerator> TJsonValueGeneratorFactory::CreateGenerator(TJSchemaGeneratorContext& /*Context*/,
                                                                               const TTypeToken& TypeToken) {
  for (Sys::TClass Class = TypeToken.GetClass(); Class != nullptr; Class = Class->Parent())
    if (Class->Name() == JsonValueBaseClassName) return std::make_shared<TJsonValueGenerator>();
  return nullptr;
}

std::unique_ptr<TJsonSchema> TJsonValueGenerator::CreateSchema() { return std::make_unique<TJsonSchema>(); }

// ---- Default factories ----

const TJSchemaGeneratorFactories::TFactoryList& TJSchemaGeneratorFactories::DefaultFactories() {
  static const TFactoryList Factories = [] {
    TFactoryList List;
    AddDefaultFactories(List);
    return List;
  }();
  return Factories;
}

void TJSchemaGeneratorFactories::AddDefaultFactories(TFactoryList& Factories) {
  // First answer wins where kinds overlap: Boolean is an enumeration to the type system,
  // byte arrays are dynamic arrays, string lists, lists and dictionaries are classes (the
  // object factory, last, answers every class). This build has no
  // single-byte or wide string and character types, so their entries are absent.
  Factories = {
      std::make_shared<TJSchemaStringsGeneratorFactory>(),
      std::make_shared<TJSchemaListGeneratorFactory>(),
      std::make_shared<TJSchemaOrderedDictionaryGeneratorFactory>(),
      TJSchemaGeneratorStaticFactory<TJSchemaStringGenerator<>>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaIntegerGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaBooleanGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaDoubleGenerator<>>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaDateTimeGenerator>::GetFactory(),
      std::make_shared<TJSchemaEnumGeneratorFactory>(),
      TJSchemaGeneratorStaticFactory<TJSchemaInt64Generator<>>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaLongintGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaCardinalGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaLongwordGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaWordGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaShortintGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaByteGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaSmallIntGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaRealGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaSingleGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaExtendedGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaCurrencyGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaDateGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaTimeGenerator>::GetFactory(),
      std::make_shared<TJSchemaSetGeneratorFactory>(),
      TJSchemaGeneratorStaticFactory<TJSchemaGuidGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaBytesGenerator>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaArrayByteGenerator>::GetFactory(),
      std::make_shared<TJSchemaArrayGeneratorFactory>(),
      TJSchemaGeneratorStaticFactory<TJSchemaCharGenerator<>>::GetFactory(),
      TJSchemaGeneratorStaticFactory<TJSchemaVariantGenerator>::GetFactory(),
      std::make_shared<TJSchemaNullableGeneratorFactory>(),
      std::make_shared<TJSchemaObjectGeneratorFactory>(),
  };
}

// ---- Registry ----

void TJSchemaGenerators::AddFactory(std::shared_ptr<IJSchemaGeneratorFactory> Factory) {
  Sys::Assert(Factory != nullptr, "AddFactory needs a factory");
  FCustomFactories.push_back(std::move(Factory));
}

void TJSchemaGenerators::All(const std::function<void(IJSchemaGeneratorFactory&)>& Proc) const {
  for (const auto& Factory : FCustomFactories) Proc(*Factory);
  for (const auto& Factory : TJSchemaGeneratorFactories::DefaultFactories()) Proc(*Factory);
}

std::shared_ptr<IJSchemaGenerator> TJSchemaGenerators::Find(const TTypeToken& TypeToken) {
  if (const auto Cached = FGenerators.find(TypeToken); Cached != FGenerators.end()) return Cached->second;
  TJSchemaGeneratorContext Context(*this);
  const auto Ask =
      [&](const TJSchemaGeneratorFactories::TFactoryList& Factories) -> std::shared_ptr<IJSchemaGenerator> {
    for (const auto& Factory : Factories)
      if (auto Generator = Factory->CreateGenerator(Context, TypeToken)) return Generator;
    return nullptr;
  };
  auto Generator = Ask(FCustomFactories);
  if (!Generator) Generator = Ask(TJSchemaGeneratorFactories::DefaultFactories());
  if (!Generator) return nullptr;
  // A factory that resolved component types may have cached this token meanwhile; keep
  // that one so that every caller sees the same instance.
  return FGenerators.try_emplace(TypeToken, std::move(Generator)).first->second;
}

std::shared_ptr<IJSchemaGenerator> TJSchemaGenerators::Get(const TTypeToken& TypeToken) {
  auto Generator = Find(TypeToken);
  if (!Generator) throw EJsonGeneratorNotFound(TypeName(TypeToken));
  return Generator;
}

std::string TJSchemaGenerators::DefinitionKey(const TTypeToken& TypeToken) const {
  const Sys::TClass Class = TypeToken.GetClass();
  std::string Key = Class->QualifiedName();
  const Sys::TRttiType* Item = TypeToken.ItemTypeInfo() ? FContext.GetType(TypeToken.ItemTypeInfo()) : nullptr;
  // A list first used before its item class was registered is named after the item's C++
  // name; its key names the qualified item type all the same.
  if (Item == nullptr && Trelk::IsValueList(Class)) Item = Trelk::ValueListType(Class);
  if (Item == nullptr) return Key;
  // A token made for a container of a specific item type names that type in its key.
  const int ItemParam = IsKeyedGeneric(TypeToken.TypeInfo()) ? 1 : 0;
  return Trelk::TRttiUtils::GetInstance().ReplaceGenericParam(Key, ItemParam, Item->QualifiedName());
}

std::unique_ptr<TJsonSchema> TJSchemaGenerators::ProcessRef(const TTypeToken& TypeToken) {
  TJsonSchemaDefinitions* const Definitions = FDefinitions;
  const Sys::TClass Class = TypeToken.GetClass();
  if (Definitions == nullptr || Class == nullptr || Class == Sys::TypeInfo<Sys::TObject>())
    return Get(TypeToken)->CreateSchema();

  std::string Key = DefinitionKey(TypeToken);
  if (!Definitions->ContainsKey(Key)) {
    // The placeholder lets a type that refers to itself, directly or through others,
    // find its key and stop. Definitions only grow at the end while a run goes on, so
    // what this call added is everything past Before.
    const std::int32_t Before = Definitions->Count();
    Definitions->Add(Key, nullptr);
    try {
      std::unique_ptr<TJsonSchema> Schema = Get(TypeToken)->CreateSchema();
      Definitions->Add(Key, Schema.get());
      Schema.release();
    } catch (...) {
      while (Definitions->Count() > Before) Definitions->Remove(Definitions->GetKey(Definitions->Count() - 1));
      throw;
    }
  }
  return std::make_unique<TNameReferenceSchema>(std::move(Key));
}

// ---- Definitions offer ----

TJSchemaDefinitionsOffer::TJSchemaDefinitionsOffer(TJSchemaGenerators& Generators, TJsonSchema& Schema) noexcept
    : FGenerators(Generators),
      FTaken(Generators.TrySchemaDefinitions(&Schema.Definitions()) ? &Schema.Definitions() : nullptr),
      FUncaught(std::uncaught_exceptions()) {}

TJSchemaDefinitionsOffer::~TJSchemaDefinitionsOffer() {
  if (FTaken != nullptr && std::uncaught_exceptions() > FUncaught && FGenerators.Definitions() == FTaken)
    FGenerators.SetDefinitions(nullptr);
}

// ---- Registry of a REST model ----

TOrvidJSchemaGenerators::TOrvidJSchemaGenerators(const TOrvidCorvaneModel& Model) {
  // The blob and criteria-result generators answer those types' tokens.
  Corvane::RegisterBlobType();
  Corvane::RegisterCriteriaTypes();
  // Factories of their own (not the shared static ones), so each registry has its own.
  AddFactory(TJSchemaGeneratorStaticFactory<TJSchemaBlobGenerator>::CreateFactory());
  AddFactory(TJSchemaGeneratorStaticFactory<TJSchemaCriteriaResultGenerator>::CreateFactory());
  AddFactory(std::make_shared<TOrvidJSchemaGeneratorFactory>(*this, Model));
  AddFactory(std::make_shared<TJsonValueGeneratorFactory>());
}

}  // namespace Orvid
