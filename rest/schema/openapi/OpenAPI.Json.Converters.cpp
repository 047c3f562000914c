// Converters of the OpenAPI document model.
#include "rest/schema/openapi/OpenAPI.Json.Converters.h"

#include <type_traits>

#include "core/serialization/Trelk.Json.ObjectConverter.h"
#include "orm/foundation/Corvane.Json.NullableConverter.h"
#include "rest/schema/Orvid.JSchema.Writer.h"
#include "rest/schema/openapi/OpenAPI.Document.h"
#include "rest/schema/openapi/OpenAPI.Json.Attributes.h"

namespace OpenAPI {

namespace {

using Trelk::IJsonTypeConverter;
using Trelk::TJsonConverters;
using Trelk::TJsonReader;
using Trelk::TJsonWriter;

// Chooses a converter for each type in the document model and writes its value as JSON. The
// TOpenAPIJsonConverters constructor registers the model and adds the factories, and a factory
// answers nullptr for a type it doesn't handle. Dictionary converters go back to the same registry
// for their values, so writing descends through the document, while schemas are handed whole to
// the schema writer. Reading ends in RaiseNotImplemented, which carries the converter's name.
[[noreturn]] void RaiseNotImplemented(const char* ConverterName) { throw Sys::ENotImplemented(ConverterName); }

// A dictionary of the model as a JSON object: its entries in order, each value through
// the registry's converter of the value type. Entries without value are left out.
template <class D>
class TDictionaryConverter final : public IJsonTypeConverter {
 public:
  explicit TDictionaryConverter(TJsonConverters& Converters) : FConverters(Converters) {}

  void WriteJson(TJsonWriter& Writer, const Sys::TValue& Value) override {
    // The unchecked cast relies on the factory, which creates this converter only for a type equal
    // to D. An empty value and a null object both become JSON null.
    const auto* Dictionary = Value.IsEmpty() ? nullptr : static_cast<const D*>(Value.AsObject());
    if (Dictionary == nullptr) {
      Writer.WriteNull();
      return;
    }
    Writer.WriteBeginObject();
    for (const auto& [Key, Item] : *Dictionary) {
      using V = std::remove_cvref_t<decltype(Item)>;
      if constexpr (std::is_same_v<V, std::string>) {
        Writer.WriteName(Key).WriteString(Item);
      } else {
        // The test must come before WriteName, or a name without a value would be left in the
        // object. Text entries have no such test and are written even when empty.
        if (Item == nullptr) continue;
        Writer.WriteName(Key);
        // The lookup uses the declared value type of the dictionary, not the class of the single
        // entry.
        FConverters.Get(Trelk::TTypeToken(Sys::TypeInfo<std::remove_pointer_t<V>>()))
            .WriteJson(Writer, Sys::TValue::From(Item));
      }
    }
    Writer.WriteEndObject();
  }

  void ReadJson(TJsonReader&, Sys::TValue&) override { RaiseNotImplemented("TDictionaryConverter"); }

 private:
  TJsonConverters& FConverters;  // borrowed: the registry that holds this converter
};

// A protocol set as an array of the protocols' JSON texts, in protocol order.
class TProtocolsConverter final : public IJsonTypeConverter {
 public:
  void WriteJson(TJsonWriter& Writer, const Sys::TValue& Value) override {
    // The pointer is used without a test, so RegisterOpenApiTypes must have run before; the
    // registry's constructor sees to that.
    const auto* Texts = Sys::TypeInfo<TProtocol>()->GetAttribute<Trelk::JsonEnumValuesAttribute>();
    const TProtocols Protocols = Value.IsEmpty() ? TProtocols() : Value.AsType<TProtocols>();
    Writer.WriteBeginArray();
    // The index is both the enumerator's value and the position of its text. A set of Wss and
    // Https has the bits 8 and 2 and gives ["https","wss"], whatever the order of inclusion.
    for (size_t I = 0; I < Texts->Values().size(); ++I)
      if (Protocols.Contains(static_cast<TProtocol>(I))) Writer.WriteString(Texts->Values()[I]);
    Writer.WriteEndArray();
  }

  void ReadJson(TJsonReader&, Sys::TValue&) override { RaiseNotImplemented("TProtocolsConverter"); }
};

class TDocumentContainerConverterFactory final : public Trelk::IJsonConverterFactory {
 public:
  std::shared_ptr<IJsonTypeConverter> CreateConverter(TJsonConverters& Converters,
                                                      const Trelk::TTypeToken& Token) override {
    const Sys::PTypeInfo Type = Token.TypeInfo();
    if (Type == nullptr) return nullptr;
    if (Type == Sys::TypeInfo<TProtocols>()) return std::make_shared<TProtocolsConverter>();
    return DictionaryConverter<TPaths, TParameters, TResponses, THeaders, TSecurityDefinitions, TSecurityRequirement,
                               TScopes, Orvid::TJsonSchemaDefinitions>(Converters, Type);
  }

 private:
  template <class... D>
  static std::shared_ptr<IJsonTypeConverter> DictionaryConverter(TJsonConverters& Converters, Sys::PTypeInfo Type) {
    // The fold tries the classes from left to right and keeps the first match. Without a match the
    // result stays nullptr, which declines the type.
    std::shared_ptr<IJsonTypeConverter> Result;
    ((Result = Result                       ? Result
               : Type == Sys::TypeInfo<D>() ? std::make_shared<TDictionaryConverter<D>>(Converters)
                                            : nullptr),
     ...);
    return Result;
  }
};

}  // namespace

void TJsonSchemaConverter::WriteJson(TJsonWriter& Writer, const Sys::TValue& Value) {
  // The checked cast turns an object that is no schema into JSON null.
  const auto* Schema = Value.IsEmpty() ? nullptr : dynamic_cast<const Orvid::TJsonSchema*>(Value.AsObject());
  if (Schema == nullptr) {
    Writer.WriteNull();
    return;
  }
  // The schema writer works on the same Writer, so the schema lands at the current place in the
  // document.
  Orvid::TJSchemaWriter(Writer, Orvid::TJSchemaDialect::OpenApi2).WriteSchema(*Schema);
}

void TJsonSchemaConverter::ReadJson(TJsonReader&, Sys::TValue&) { RaiseNotImplemented("TJsonSchemaConverter"); }

std::shared_ptr<IJsonTypeConverter> TJsonSchemaConverterFactory::CreateConverter(TJsonConverters&,
                                                                                 const Trelk::TTypeToken& Token) {
  const Sys::TClass Class = Token.GetClass();
  if (Class == nullptr || !Class->InheritsFrom(Sys::TypeInfo<Orvid::TJsonSchema>()->AsInstance())) return nullptr;
  return std::make_shared<TJsonSchemaConverter>();
}

TOpenAPIJsonConverters::TOpenAPIJsonConverters() {
  // Runs before anything is converted, because the factories compare type infos and the converters
  // read attributes set up there.
  RegisterOpenApiTypes();
  AddFactory(std::make_shared<Corvane::TJsonNullableConverterFactory>());
  AddFactory(std::make_shared<TJsonSchemaConverterFactory>());
  AddFactory(std::make_shared<TDocumentContainerConverterFactory>());
  // The general object factory is added after the specific ones, since schemas and dictionaries
  // are classes too but have converters of their own.
  auto Objects = std::make_shared<Trelk::TJsonObjectConverterFactory>();
  Objects->SetIdAnnotation("");  // the document is a tree: no identifiers, no references
  AddFactory(std::move(Objects));
}

}  // namespace OpenAPI
