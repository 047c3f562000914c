// The JSON serialization framework's type keys and converter registry: a type token
// names a type, a factory offers a converter for the tokens it handles, and the registry
// caches one converter per token. Built-in converters cover the scalar kinds, dates,
// GUIDs, byte arrays, variants, enumerations, dynamic arrays and list classes; objects
// are Trelk.Json.ObjectConverter's. Serializer front ends are Trelk.Json.Serializer's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Trelk.Json.Reader.h"
#include "core/Trelk.Json.Writer.h"
#include "core/Trelk.Rtti.ObjectFactory.h"
#include "platform/Sys.Value.h"

namespace Trelk {

SYS_DECLARE_EXCEPTION(EJsonSerializationException, Sys::Exception);
SYS_DECLARE_EXCEPTION_MSG(EJsonConverterNotFound, EJsonSerializationException, "No JSON converter for type \"%s\"");

// The key of every type-driven registry: a type, and for list types the item type.
// Equal tokens (same type, same item type) find the same entry.
class TTypeToken {
 public:
  TTypeToken() = default;
  explicit TTypeToken(Sys::PTypeInfo Type, Sys::PTypeInfo ItemType = nullptr) noexcept
      : FType(Type), FItemType(ItemType) {}
  template <class T>
  [[nodiscard]] static TTypeToken Of() {
    return TTypeToken(Sys::TypeInfo<T>());
  }

  [[nodiscard]] Sys::PTypeInfo TypeInfo() const noexcept { return FType; }
  [[nodiscard]] Sys::PTypeInfo ItemTypeInfo() const noexcept { return FItemType; }
  [[nodiscard]] bool IsClass() const noexcept { return FType != nullptr && FType->IsInstance(); }
  // The class of a class token; nullptr otherwise.
  [[nodiscard]] Sys::TClass GetClass() const noexcept { return IsClass() ? static_cast<Sys::TClass>(FType) : nullptr; }
  [[nodiscard]] std::string Name() const { return FType ? FType->QualifiedName() : std::string("nil"); }
  friend bool operator==(const TTypeToken&, const TTypeToken&) = default;

 private:
  Sys::PTypeInfo FType = nullptr;
  Sys::PTypeInfo FItemType = nullptr;  // nullptr unless the token names a list of items
};

struct TTypeTokenHash {
  size_t operator()(const TTypeToken& Token) const noexcept {
    return std::hash<const void*>{}(Token.TypeInfo()) * 31 + std::hash<const void*>{}(Token.ItemTypeInfo());
  }
};

// The date types (TDateTime, TDate, TTime), which the built-in converter writes as ISO
// 8601 text: WriteDate writes Value, a serial of Type, as that converter does.
[[nodiscard]] bool IsDateType(Sys::PTypeInfo Type) noexcept;
void WriteDate(TJsonWriter& Writer, Sys::PTypeInfo Type, double Value);

// Writes and reads values of one type. Value holds the value to write; when reading it
// may hold an object to fill, and receives the value read.
class IJsonTypeConverter {
 public:
  virtual ~IJsonTypeConverter() = default;
  virtual void WriteJson(TJsonWriter& Writer, const Sys::TValue& Value) = 0;
  virtual void ReadJson(TJsonReader& Reader, Sys::TValue& Value) = 0;
};

class TJsonConverters;

class IJsonConverterFactory {
 public:
  virtual ~IJsonConverterFactory() = default;
  // A converter for the token, or nullptr when this factory does not handle it.
  [[nodiscard]] virtual std::shared_ptr<IJsonTypeConverter> CreateConverter(TJsonConverters& Converters,
                                                                            const TTypeToken& Token) = 0;
};

// What the object converters share during one write or read: instance identifiers,
// the objects on the current path and the nesting depth. Reset before each run.
struct TJsonReferenceState {
  std::unordered_map<const Sys::TObject*, std::string> WrittenIds;  // object -> "$id" text
  std::unordered_map<std::string, Sys::TObject*> ReadObjects;       // "$id" text -> object
  std::vector<const Sys::TObject*> Writing;                         // objects being written, outermost first
  std::unordered_set<const Sys::TObject*> Reading;                  // objects being read
  std::unordered_set<const Sys::TObject*> Adopted;                  // read into owning lists
  std::int32_t Depth = 0;                                           // open object levels
  std::int32_t NextId = 1;

  // Empties the state for the next run; the containers keep their memory.
  void Clear() noexcept;
};

// The converter registry: factories added by the application are asked in the order
// added, before the built-in ones. One converter per token is created and kept. Owns its
// factories and converters; one thread at a time.
class TJsonConverters {
 public:
  using TObjectProcessed = std::function<void(Sys::TObject* Obj)>;

  TJsonConverters();
  TJsonConverters(const TJsonConverters&) = delete;
  TJsonConverters& operator=(const TJsonConverters&) = delete;
  virtual ~TJsonConverters();

  void AddFactory(std::shared_ptr<IJsonConverterFactory> Factory);
  // A converter for the token; EJsonConverterNotFound when no factory handles it.
  [[nodiscard]] IJsonTypeConverter& Get(const TTypeToken& Token);
  // nullptr when no factory handles the token.
  [[nodiscard]] IJsonTypeConverter* Find(const TTypeToken& Token);
  // Whether the token's converter is a built-in one (no factory the application added
  // handles it): a writer that writes such values without their converter asks this first.
  [[nodiscard]] bool IsBuiltIn(const TTypeToken& Token);

  // Called for every object written, and for every object created while reading.
  void SetOnObjectProcessed(TObjectProcessed Callback) { FOnObjectProcessed = std::move(Callback); }
  void ObjectProcessed(Sys::TObject* Obj) const {
    if (FOnObjectProcessed) FOnObjectProcessed(Obj);
  }
  void ObjectCreated(Sys::TObject* Obj) const { ObjectProcessed(Obj); }
  // Hands Obj, an object read, to an owner among the objects read (a list that owns its
  // items, a proxy that owns its list); whoever receives the objects read must not free it
  // and hears of it through the callback. EJsonSerializationException when Obj has an
  // owner already or is still being read (it would own itself).
  void ObjectAdopted(Sys::TObject* Obj);
  void SetOnObjectAdopted(TObjectProcessed Callback) { FOnObjectAdopted = std::move(Callback); }

  // Creates the objects read; TObjectFactory by default.
  [[nodiscard]] IObjectFactory& ObjectFactory() const noexcept { return *FObjectFactory; }
  void SetObjectFactory(std::shared_ptr<IObjectFactory> Factory);

  [[nodiscard]] TJsonReferenceState& State() noexcept { return FState; }
  void ResetState() noexcept { FState.Clear(); }

 private:
  std::vector<std::shared_ptr<IJsonConverterFactory>> FFactories;  // the application's, in order
  std::vector<std::shared_ptr<IJsonConverterFactory>> FBuiltIn;    // asked last
  std::unordered_map<TTypeToken, std::shared_ptr<IJsonTypeConverter>, TTypeTokenHash> FCache;
  std::unordered_set<TTypeToken, TTypeTokenHash> FBuiltInTokens;  // cached tokens a built-in factory handles
  std::shared_ptr<IObjectFactory> FObjectFactory;
  TObjectProcessed FOnObjectProcessed;
  TObjectProcessed FOnObjectAdopted;
  TJsonReferenceState FState;
};

// ---- Attributes that shape the JSON of a class ----

// The JSON name of a member; a property is written only when it carries this attribute.
class JsonPropertyAttribute : public Sys::TCustomAttribute {
 public:
  JsonPropertyAttribute() = default;
  explicit JsonPropertyAttribute(std::string AName) : FName(std::move(AName)) {}
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }  // "" keeps the derived name

 private:
  std::string FName;
};

// The member is neither written nor read.
class JsonIgnoreAttribute : public Sys::TCustomAttribute {};

enum class TInclusionMode : std::uint8_t { Always, NonDefault };

// With NonDefault (mode 1) the member is left out while it holds its type's default value
// (0, "", False, nil, an empty array).
class JsonIncludeAttribute : public Sys::TCustomAttribute {
 public:
  explicit JsonIncludeAttribute(TInclusionMode AMode) : FMode(AMode) {}
  [[nodiscard]] TInclusionMode Mode() const noexcept { return FMode; }

 private:
  TInclusionMode FMode;
};

// How member names become JSON names. The default drops the "F" that starts a field name
// before an upper-case letter (FName -> Name); camel case then lowers the first letter
// (FName -> name, CustomerId -> customerId).
class TDefaultNamingStrategy {
 public:
  virtual ~TDefaultNamingStrategy() = default;
  [[nodiscard]] virtual std::string ResolvePropertyName(std::string_view MemberName) const;
};

class TCamelCaseNamingStrategy : public TDefaultNamingStrategy {
 public:
  [[nodiscard]] std::string ResolvePropertyName(std::string_view MemberName) const override;
};

// On a class: the naming strategy of its members.
class JsonNamingStrategyAttribute : public Sys::TCustomAttribute {
 public:
  explicit JsonNamingStrategyAttribute(std::shared_ptr<TDefaultNamingStrategy> AStrategy)
      : FStrategy(std::move(AStrategy)) {}
  [[nodiscard]] const TDefaultNamingStrategy& Strategy() const noexcept { return *FStrategy; }

 private:
  std::shared_ptr<TDefaultNamingStrategy> FStrategy;
};

// The naming strategy of a class's members: that of the JsonNamingStrategyAttribute on the
// class or its nearest ancestor that carries one, else the default strategy. Borrowed from
// the attribute (or a process-wide default), which lives as long as the program.
[[nodiscard]] const TDefaultNamingStrategy& NamingStrategyOf(Sys::TClass Class);

// On an enumeration member: its texts, one per ordinal, instead of the member names.
class JsonEnumValuesAttribute : public Sys::TCustomAttribute {
 public:
  explicit JsonEnumValuesAttribute(std::vector<std::string> AValues) : FValues(std::move(AValues)) {}
  [[nodiscard]] const std::vector<std::string>& Values() const noexcept { return FValues; }

 private:
  std::vector<std::string> FValues;
};

// Registers the attribute classes with reflection, so they can be found by class
// reference. Called once at start-up (idempotent).
void RegisterJsonSerializationTypes();

}  // namespace Trelk
