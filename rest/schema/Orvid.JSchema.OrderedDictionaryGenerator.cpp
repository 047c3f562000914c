// Ordered dictionaries keyed by text as JSON objects.
#include "rest/schema/Orvid.JSchema.OrderedDictionaryGenerator.h"

#include "core/Trelk.Rtti.Utils.h"

namespace Orvid {

namespace {

// Describes text-keyed ordered dictionaries as objects with free member names. The factory checks
// the class, its key type and its value type in that order, returning nullptr at the first
// mismatch. The generator fetches the value's generator on construction, and each CreateSchema
// call uses it to build a new value schema.
bool IsOrderedDictionary(Sys::TClass Class) {
  const auto& Utils = Trelk::TRttiUtils::GetInstance();
  return Utils.IsGenericOf(Class, "TOrderedDictionary<") || Utils.IsGenericOf(Class, "TOrderedObjectDictionary<");
}

// The character and string kinds a key may have.
bool IsTextType(const Sys::TRttiType* Type) {
  return Type != nullptr && (Type->TypeKind() == Sys::TTypeKind::String || Type->TypeKind() == Sys::TTypeKind::Char);
}

}  // namespace

std::shared_ptr<IJSchemaGenerator> TJSchemaOrderedDictionaryGeneratorFactory::CreateGenerator(
    TJSchemaGeneratorContext& Context, const TTypeToken& TypeToken) {
  const Sys::TClass Class = TypeToken.GetClass();
  if (Class == nullptr || !IsOrderedDictionary(Class)) return nullptr;
  const auto Arguments = Trelk::TRttiUtils::GetInstance().ExtractGenericTypes(Class);
  // The size test comes first because Arguments[0] and Arguments[1] are read after it. A
  // TOrderedDictionary<Integer, string> stops here, since its key is not text.
  if (Arguments.size() != 2 || !IsTextType(Arguments[0])) return nullptr;
  const Sys::PTypeInfo Value = TypeToken.ItemTypeInfo() ? TypeToken.ItemTypeInfo() : Arguments[1];
  if (Value == nullptr) return nullptr;
  return std::make_shared<TJSchemaOrderedDictionaryGenerator>(Class, TTypeToken(Value), Context.Generators());
}

// FItemGenerator is declared before FGenerators and so is initialised first; it has to use the
// parameter, as the member reference is not bound yet.
TJSchemaOrderedDictionaryGenerator::TJSchemaOrderedDictionaryGenerator(Sys::TClass /*DictionaryClass*/,
                                                                       const TTypeToken& ValueToken,
                                                                       TJSchemaGenerators& Generators)
    : FItemGenerator(Generators.Get(ValueToken)), FGenerators(Generators) {}

std::unique_ptr<TJsonSchema> TJSchemaOrderedDictionaryGenerator::CreateSchema() {
  auto Schema = std::make_unique<TObjectSchema>();
  TJSchemaDefinitionsOffer Offer(FGenerators, *Schema);
  // Unlike a list item, a value of class type does not go through ProcessRef here, so its schema
  // is nested whole.
  Schema->SetAdditionalPropertySchema(FItemGenerator->CreateSchema().release());
  return Schema;
}

}  // namespace Orvid
