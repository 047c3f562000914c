// Schema generators: one generator creates the schema tree (Orvid.JSchema.Classes) of one
// type; factories decide whether they can supply a generator for a type token; the
// registry TJSchemaGenerators asks its factories in a fixed order, caches the first answer
// per token and turns uses of class types into named definitions. This unit holds the
// scalar, enumeration, set, array, string-list, nullable and JSON-value generators and the
// registry bound to a REST model; the list, dictionary, object and entity generators live
// in units of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/serialization/Trelk.Json.Converters.h"
#include "platform/Sys.Collections.h"
#include "platform/Sys.Rtti.h"
#include "rest/schema/Orvid.JSchema.Classes.h"

namespace Orvid {

using Trelk::TTypeToken;

SYS_DECLARE_EXCEPTION_MSG(EJsonGeneratorNotFound, Sys::Exception, "Could not find JSON Generator for type \"%s\"");

// Creates the schema of one type. Generators hold no mutable state, so one instance may
// serve several registries on several threads.
class IJSchemaGenerator {
 public:
  virtual ~IJSchemaGenerator() = default;
  // A new tree; the caller owns it.
  [[nodiscard]] virtual std::unique_ptr<TJsonSchema> CreateSchema() = 0;
};

class TJSchemaGeneratorContext;

class IJSchemaGeneratorFactory {
 public:
  virtual ~IJSchemaGeneratorFactory() = default;
  // A generator for the type, or nullptr when this factory does not handle it.
  [[nodiscard]] virtual std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                           const TTypeToken& TypeToken) = 0;
};

class TJSchemaGenerators;

// The registry on whose behalf a factory is asked; factories use it to obtain the
// generators of component types. Lives for one search; borrows the registry.
class TJSchemaGeneratorContext {
 public:
  explicit TJSchemaGeneratorContext(TJSchemaGenerators& Generators) noexcept : FGenerators(Generators) {}
  [[nodiscard]] TJSchemaGenerators& Generators() const noexcept { return FGenerators; }

 private:
  TJSchemaGenerators& FGenerators;
};

class TJSchemaGenerator : public IJSchemaGenerator {};

// A generator that also names the type it describes.
class TJSchemaTypedGenerator : public TJSchemaGenerator {
 public:
  [[nodiscard]] virtual TTypeToken GetTypeToken() const = 0;
};

// The generator of type T with schema class S: CreateSchema makes a new S and lets
// BuildSchema fill it in (nothing in this base).
template <class T, class S>
class TJSchemaGenericGenerator : public TJSchemaTypedGenerator {
  static_assert(std::is_base_of_v<TJsonSchema, S>, "S must be a schema class");

 public:
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override {
    auto Schema = std::make_unique<S>();
    BuildSchema(*Schema);  // a throw frees the new schema on the way out
    return Schema;
  }
  [[nodiscard]] TTypeToken GetTypeToken() const override { return TTypeToken::Of<T>(); }

 protected:
  virtual void BuildSchema(S& /*Schema*/) {}
};

// Families that only fix the schema class. Where a family and one of its members share a
// name, the member is the family over its default argument (TJSchemaStringGenerator<> is
// the generator of string).
template <class T = std::string>
class TJSchemaStringGenerator : public TJSchemaGenericGenerator<T, TStringSchema> {};
template <class T = char>
class TJSchemaCharGenerator : public TJSchemaGenericGenerator<T, TStringSchema> {};
template <class T>
class TJSchemaInt16Generator : public TJSchemaGenericGenerator<T, TIntegerSchema> {};
template <class T>
class TJSchemaInt32Generator : public TJSchemaGenericGenerator<T, TIntegerSchema> {};
template <class T = std::int64_t>
class TJSchemaInt64Generator : public TJSchemaGenericGenerator<T, TIntegerSchema> {};
template <class T = double>
class TJSchemaDoubleGenerator : public TJSchemaGenericGenerator<T, TNumberSchema> {};
template <class T>
class TJSchemaBinaryGenerator : public TJSchemaGenericGenerator<T, TStringSchema> {
 protected:
  void BuildSchema(TStringSchema& Schema) override { Schema.SetFormat("byte"); }
};

// ---- Scalar generators ----
// Longint, Longword and Real are the same types as Integer, Cardinal and Double here;
// their generators exist but their factories never answer.

class TJSchemaShortintGenerator final : public TJSchemaInt16Generator<std::int8_t> {};
class TJSchemaByteGenerator final : public TJSchemaInt16Generator<std::uint8_t> {};
class TJSchemaSmallIntGenerator final : public TJSchemaInt16Generator<std::int16_t> {};
class TJSchemaIntegerGenerator final : public TJSchemaInt32Generator<std::int32_t> {};
class TJSchemaLongintGenerator final : public TJSchemaInt32Generator<std::int32_t> {};
class TJSchemaWordGenerator final : public TJSchemaInt32Generator<std::uint16_t> {};
class TJSchemaCardinalGenerator final : public TJSchemaInt64Generator<std::uint32_t> {};
class TJSchemaLongwordGenerator final : public TJSchemaInt64Generator<std::uint32_t> {};
class TJSchemaSingleGenerator final : public TJSchemaDoubleGenerator<float> {};
class TJSchemaExtendedGenerator final : public TJSchemaDoubleGenerator<long double> {};
class TJSchemaRealGenerator final : public TJSchemaDoubleGenerator<double> {
 public:
  // Real has no type information of its own here: it is Double's.
  [[nodiscard]] TTypeToken GetTypeToken() const override { return TTypeToken::Of<double>(); }
};
class TJSchemaCurrencyGenerator final : public TJSchemaGenericGenerator<Sys::Currency, TNumberSchema> {};
class TJSchemaBooleanGenerator final : public TJSchemaGenericGenerator<bool, TBooleanSchema> {};

// Date and time kinds, each with the format of the text the JSON converters write for it:
// "2023-02-02T09:30:00.000" is a date-time, "1990-05-17" a date, "09:30:00.000" a time.
template <class T>
class TJSchemaDateTimeKindGenerator : public TJSchemaGenericGenerator<T, TStringSchema> {
 protected:
  void BuildSchema(TStringSchema& Schema) override {
    if constexpr (std::is_same_v<T, Sys::TDate>)
      Schema.SetFormat("date");
    else if constexpr (std::is_same_v<T, Sys::TTime>)
      Schema.SetFormat("time");
    else
      Schema.SetFormat("date-time");
  }
};
class TJSchemaDateTimeGenerator final : public TJSchemaDateTimeKindGenerator<Sys::TDateTime> {};
class TJSchemaDateGenerator final : public TJSchemaDateTimeKindGenerator<Sys::TDate> {};
class TJSchemaTimeGenerator final : public TJSchemaDateTimeKindGenerator<Sys::TTime> {};

class TJSchemaGuidGenerator final : public TJSchemaGenericGenerator<Sys::TGUID, TStringSchema> {};

class TJSchemaVariantGenerator final : public TJSchemaGenericGenerator<Sys::Variant, TStringSchema> {
 protected:
  void BuildSchema(TStringSchema& Schema) override { Schema.SetFormat("variant"); }
};

class TJSchemaBytesGenerator final : public TJSchemaBinaryGenerator<Sys::TBytes> {};
class TJSchemaArrayByteGenerator final : public TJSchemaBinaryGenerator<Sys::TBytes> {};

// ---- Factories ----

// Answers exactly one token with one shared generator.
class TJSchemaGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  TJSchemaGeneratorFactory(TTypeToken TypeToken, std::shared_ptr<IJSchemaGenerator> Generator) noexcept
      : FTypeToken(TypeToken), FGenerator(std::move(Generator)) {}
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;

 private:
  TTypeToken FTypeToken;
  std::shared_ptr<IJSchemaGenerator> FGenerator;
};

// One factory per generator class G, made on first use and kept until shutdown.
template <class G>
class TJSchemaGeneratorStaticFactory {
  static_assert(std::is_base_of_v<TJSchemaTypedGenerator, G>, "G must be a typed generator");

 public:
  [[nodiscard]] static const std::shared_ptr<IJSchemaGeneratorFactory>& GetFactory() {
    static const std::shared_ptr<IJSchemaGeneratorFactory> Factory = CreateFactory();
    return Factory;
  }
  // A new factory over a new G; callers that want their own factory objects use this.
  [[nodiscard]] static std::shared_ptr<IJSchemaGeneratorFactory> CreateFactory() {
    auto Generator = std::make_shared<G>();
    const TTypeToken Token = Generator->GetTypeToken();
    return std::make_shared<TJSchemaGeneratorFactory>(Token, std::move(Generator));
  }
};

// Class tokens of the string list (Sys::TList<std::string>) and its descendants.
class TJSchemaStringsGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;
};

// {"type":"array","items":{"type":"string"}}
class TJSchemaStringsGenerator final : public TJSchemaGenerator {
 public:
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override;
};

// Enumerations: their member names, or the texts of their JsonEnumValuesAttribute.
class TJSchemaEnumGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;
};

class TJSchemaEnumGenerator final : public TJSchemaGenerator {
 public:
  explicit TJSchemaEnumGenerator(TTypeToken TypeToken) noexcept : FTypeToken(TypeToken) {}
  // A string schema listing every member name from the lowest to the highest ordinal.
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override;

 private:
  TTypeToken FTypeToken;
};

class TJSchemaValuedEnumGenerator final : public TJSchemaGenerator {
 public:
  explicit TJSchemaValuedEnumGenerator(std::vector<std::string> Values) : FValues(std::move(Values)) {}
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override;

 private:
  std::vector<std::string> FValues;  // the enumeration's texts, in their order
};

// Sets whose element type has a generator; declines quietly otherwise.
class TJSchemaSetGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;
};

// An array of unique items of the element schema.
class TJSchemaSetGenerator final : public TJSchemaGenerator {
 public:
  TJSchemaSetGenerator(TTypeToken SetToken, std::shared_ptr<IJSchemaGenerator> ElementGenerator) noexcept
      : FSetToken(SetToken), FElementGenerator(std::move(ElementGenerator)) {}
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override;

 private:
  TTypeToken FSetToken;
  std::shared_ptr<IJSchemaGenerator> FElementGenerator;
};

// Dynamic arrays whose element type is known. An element type without generator raises
// EJsonGeneratorNotFound out of the whole search.
class TJSchemaArrayGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;
};

// An array whose items are the element schema. Elements of a class type are described
// by reference (TJSchemaGenerators::ProcessRef), so that a class holding an array of
// itself ends in a definition instead of an endless schema; other elements are inline.
// Like the structured generators, it offers its definitions to the registry first.
// Borrows the registry that made it, whose cache holds it.
class TJSchemaArrayGenerator final : public TJSchemaGenerator {
 public:
  // Obtains the element generator at once; EJsonGeneratorNotFound when there is none.
  TJSchemaArrayGenerator(TTypeToken ArrayToken, TTypeToken ElementToken, TJSchemaGenerators& Generators);
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override;

 private:
  TTypeToken FArrayToken;
  TTypeToken FElementToken;
  TJSchemaGenerators& FGenerators;  // borrowed
};

// Nullable<T> records: described like T, with null as a value too.
class TJSchemaNullableGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;
};

class TJSchemaNullableGenerator final : public TJSchemaGenerator {
 public:
  explicit TJSchemaNullableGenerator(std::shared_ptr<IJSchemaGenerator> ValueGenerator) noexcept
      : FValueGenerator(std::move(ValueGenerator)) {}
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override {
    std::unique_ptr<TJsonSchema> Schema = FValueGenerator->CreateSchema();
    Schema->SetNullable(true);
    return Schema;
  }

 private:
  std::shared_ptr<IJSchemaGenerator> FValueGenerator;
};

// Class tokens of JSON value classes (TJSONAncestor and its descendants): any JSON value.
// Not among the defaults; registries that hold JSON values add it.
class TJsonValueGeneratorFactory final : public IJSchemaGeneratorFactory {
 public:
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> CreateGenerator(TJSchemaGeneratorContext& Context,
                                                                   const TTypeToken& TypeToken) override;
};

// A bare schema, written as {}.
class TJsonValueGenerator final : public TJSchemaGenerator {
 public:
  [[nodiscard]] std::unique_ptr<TJsonSchema> CreateSchema() override;
};

// The factories every registry asks after its own, made on first use and only read
// afterwards, so registries on several threads may share them.
class TJSchemaGeneratorFactories {
 public:
  using TFactoryList = std::vector<std::shared_ptr<IJSchemaGeneratorFactory>>;
  [[nodiscard]] static const TFactoryList& DefaultFactories();

 private:
  static void AddDefaultFactories(TFactoryList& Factories);
};

// The registry. Custom factories are asked before the default ones, in the order added;
// the first answer per token is cached for the registry's life. Owns its cache and custom
// factories; borrows the definitions dictionary (it belongs to a schema, which must
// outlive the registry's use of it). One thread at a time.
//
//   TJSchemaGenerators Generators;
//   auto Root = Generators.Get(TTypeToken::Of<TOrder>())->CreateSchema();
class TJSchemaGenerators {
 public:
  // Declared for callers; nothing here raises it.
  SYS_DECLARE_EXCEPTION_MSG(ETypeGeneratorNotFound, Sys::Exception, "Could not find Generator for type \"%s\"");

  TJSchemaGenerators() = default;
  TJSchemaGenerators(const TJSchemaGenerators&) = delete;
  TJSchemaGenerators& operator=(const TJSchemaGenerators&) = delete;
  virtual ~TJSchemaGenerators() = default;

  void AddFactory(std::shared_ptr<IJSchemaGeneratorFactory> Factory);
  // Calls Proc for every custom factory in order, then for every default factory.
  void All(const std::function<void(IJSchemaGeneratorFactory&)>& Proc) const;

  // The generator for the type, or nullptr when no factory answers (nothing is cached
  // then, so a later call asks again). A factory's exception propagates.
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> Find(const TTypeToken& TypeToken);
  // As Find; EJsonGeneratorNotFound when no factory answers.
  [[nodiscard]] std::shared_ptr<IJSchemaGenerator> Get(const TTypeToken& TypeToken);

  // A schema for a use of the type: with definitions stored, a class (other than TObject)
  // becomes a name reference to a definition keyed by its qualified name, created on first
  // use; anything else is its schema inline. While a definition is being created its key
  // holds no schema, so a type that refers to itself finds the key and stops. When
  // creating a definition raises, the definitions are left as they were before the call:
  // its key and every definition made meanwhile (which may refer to it) are removed.
  [[nodiscard]] std::unique_ptr<TJsonSchema> ProcessRef(const TTypeToken& TypeToken);

  // Borrowed; nullptr when none is stored.
  [[nodiscard]] TJsonSchemaDefinitions* Definitions() const noexcept { return FDefinitions; }
  void SetDefinitions(TJsonSchemaDefinitions* Definitions) noexcept { FDefinitions = Definitions; }
  // Stores Definitions only when none is stored yet; true when it was stored.
  bool TrySchemaDefinitions(TJsonSchemaDefinitions* Definitions) noexcept {
    if (FDefinitions != nullptr) return false;
    FDefinitions = Definitions;
    return true;
  }

 private:
  [[nodiscard]] std::string DefinitionKey(const TTypeToken& TypeToken) const;

  std::unordered_map<TTypeToken, std::shared_ptr<IJSchemaGenerator>, Trelk::TTypeTokenHash> FGenerators;  // cache
  std::vector<std::shared_ptr<IJSchemaGeneratorFactory>> FCustomFactories;
  TJsonSchemaDefinitions* FDefinitions = nullptr;  // borrowed from a schema; nullptr: none stored
  Sys::TRttiContext FContext;
};

// What a generator of a structured schema does first: offer the new schema's definitions
// to the registry (TrySchemaDefinitions), so that the outermost structured schema of a
// run collects every definition. When the generator fails, the schema is freed on the way
// out; the guard then withdraws an offer the registry took, so that the registry never
// points into a freed tree.
//
//   auto Schema = std::make_unique<TArraySchema>();
//   TJSchemaDefinitionsOffer Offer(Generators, *Schema);
class TJSchemaDefinitionsOffer {
 public:
  TJSchemaDefinitionsOffer(TJSchemaGenerators& Generators, TJsonSchema& Schema) noexcept;
  TJSchemaDefinitionsOffer(const TJSchemaDefinitionsOffer&) = delete;
  TJSchemaDefinitionsOffer& operator=(const TJSchemaDefinitionsOffer&) = delete;
  ~TJSchemaDefinitionsOffer();

 private:
  TJSchemaGenerators& FGenerators;  // borrowed
  TJsonSchemaDefinitions* FTaken;   // the offered definitions when taken; nullptr otherwise
  int FUncaught;                    // exceptions in flight when the offer was made
};

class TOrvidCorvaneModel;

// The registry of a REST model: before the default factories it asks, in this order, its
// own factories of the blob and criteria-result generators, the entity factory over the
// model (entity classes described from the model) and the JSON value factory. Borrows the
// model, which must outlive it.
class TOrvidJSchemaGenerators : public TJSchemaGenerators {
 public:
  explicit TOrvidJSchemaGenerators(const TOrvidCorvaneModel& Model);
};

}  // namespace Orvid
