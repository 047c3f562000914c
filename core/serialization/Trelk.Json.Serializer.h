// Front ends of the JSON serialization framework: the serializer and deserializer over a
// converter registry, the one-call TJson, helpers over JSON trees (Trelk.Json.Classes)
// and a string-keyed object map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Trelk.Json.Classes.h"
#include "core/serialization/Trelk.Json.Converters.h"

namespace Trelk {

// Writes values as JSON through a registry. Owns the registry when given one to own;
// one thread at a time.
class TJsonSerializer {
 public:
  TJsonSerializer() : TJsonSerializer(std::make_unique<TJsonConverters>()) {}
  explicit TJsonSerializer(TJsonConverters& Converters) : FConverters(&Converters) {}
  explicit TJsonSerializer(std::unique_ptr<TJsonConverters> Converters)
      : FOwned(std::move(Converters)), FConverters(FOwned.get()) {}

  // The token defaults to the value's own type (for an object: its class).
  void Write(const Sys::TValue& Value, const TTypeToken& Token, TJsonWriter& Writer);
  void Write(const Sys::TValue& Value, TJsonWriter& Writer) { Write(Value, TokenOf(Value), Writer); }
  [[nodiscard]] std::string Write(const Sys::TValue& Value, const TTypeToken& Token);
  [[nodiscard]] std::string Write(const Sys::TValue& Value) { return Write(Value, TokenOf(Value)); }

  // Every object written by the last Write, in the order they were finished.
  [[nodiscard]] const std::vector<Sys::TObject*>& WrittenObjects() const noexcept { return FWritten; }
  [[nodiscard]] TJsonConverters& Converters() const noexcept { return *FConverters; }
  void SetIndentLength(int Value) noexcept { FIndentLength = Value; }

 private:
  [[nodiscard]] static TTypeToken TokenOf(const Sys::TValue& Value);

  std::unique_ptr<TJsonConverters> FOwned;
  TJsonConverters* FConverters;  // FOwned or borrowed
  std::vector<Sys::TObject*> FWritten;
  int FIndentLength = 0;  // 0 writes compact text
};

// Reads JSON into values through a registry. Every object it creates is recorded, except
// those that an object read owns (items of a list that owns its items); with OwnsObjects
// (the default) it frees them when it is destroyed, otherwise they belong to the caller
// (CreatedObjects lists them). An object read can have one owner only: JSON that puts an
// object into two owning lists, or into an owning list inside itself, is refused.
// One thread at a time.
class TJsonDeserializer {
 public:
  TJsonDeserializer() : TJsonDeserializer(std::make_unique<TJsonConverters>()) {}
  explicit TJsonDeserializer(TJsonConverters& Converters) : FConverters(&Converters) {}
  explicit TJsonDeserializer(std::unique_ptr<TJsonConverters> Converters)
      : FOwned(std::move(Converters)), FConverters(FOwned.get()) {}
  TJsonDeserializer(const TJsonDeserializer&) = delete;
  TJsonDeserializer& operator=(const TJsonDeserializer&) = delete;
  ~TJsonDeserializer();

  [[nodiscard]] Sys::TValue Read(TJsonReader& Reader, const TTypeToken& Token);
  [[nodiscard]] Sys::TValue Read(Sys::TStream& Stream, const TTypeToken& Token);
  [[nodiscard]] Sys::TValue Read(std::string_view Text, const TTypeToken& Token);
  // Fills an existing object; its class stays, a type annotation is not followed.
  void ReadInto(TJsonReader& Reader, Sys::TObject& Target);

  [[nodiscard]] bool OwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) noexcept { FOwnsObjects = Value; }
  // Objects created so far and not owned by another object read, in creation order.
  [[nodiscard]] const std::vector<Sys::TObject*>& CreatedObjects() const noexcept { return FCreated; }
  [[nodiscard]] TJsonConverters& Converters() const noexcept { return *FConverters; }

 private:
  std::unique_ptr<TJsonConverters> FOwned;
  TJsonConverters* FConverters;  // FOwned or borrowed
  std::vector<Sys::TObject*> FCreated;
  bool FOwnsObjects = true;
};

// One-call serialization with a fresh registry.
class TJson {
 public:
  template <class T>
  [[nodiscard]] static std::string Serialize(const T& Value) {
    TJsonSerializer Serializer;
    return Serializer.Write(Sys::TValue::From(Value));
  }
  // The root object read from Text, which the caller owns together with every object
  // reachable from it (a class that holds objects frees them, as its own rules say).
  template <class T>
  requires std::is_base_of_v<Sys::TObject, T>
  [[nodiscard]] static std::unique_ptr<T> Deserialize(std::string_view Text) {
    TJsonDeserializer Deserializer;
    const Sys::TValue Value = Deserializer.Read(Text, TTypeToken::Of<T>());
    Deserializer.SetOwnsObjects(false);
    return std::unique_ptr<T>(Value.AsType<T*>());
  }
  // A scalar, date, GUID, byte array or enumeration value read from Text.
  template <class T>
  requires(!std::is_base_of_v<Sys::TObject, T>) [[nodiscard]] static T Deserialize(std::string_view Text) {
    TJsonDeserializer Deserializer;
    return Deserializer.Read(Text, TTypeToken::Of<T>()).template AsType<T>();
  }
};

// ---- Helpers over JSON trees ----

// The element as an object or array; nullptr for nullptr or another kind.
[[nodiscard]] TJObject* AsJObject(TJElement* Element) noexcept;
[[nodiscard]] TJArray* AsJArray(TJElement* Element) noexcept;
// Member names in order.
[[nodiscard]] std::vector<std::string> JObjectKeys(const TJObject& Object);
// The primitive's value; nullptr and null give "", 0 and False; other kinds raise
// EInvalidJsonCast.
[[nodiscard]] std::string JToStr(const TJElement* Element);
[[nodiscard]] std::int64_t JToInt(const TJElement* Element);
[[nodiscard]] bool JToBool(const TJElement* Element);

// Objects by name (exact), optionally owned: an owned value is freed when it is replaced
// or removed and when the map goes. One thread at a time.
class TStringMap {
 public:
  explicit TStringMap(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  TStringMap(const TStringMap&) = delete;
  TStringMap& operator=(const TStringMap&) = delete;
  ~TStringMap();

  // EListError when the name is taken.
  void Add(const std::string& Key, Sys::TObject* Value);
  void AddOrSetValue(const std::string& Key, Sys::TObject* Value);
  [[nodiscard]] bool ContainsKey(std::string_view Key) const { return FItems.contains(std::string(Key)); }
  // EListError when the name is absent.
  [[nodiscard]] Sys::TObject* GetItem(std::string_view Key) const;
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }

 private:
  std::unordered_map<std::string, Sys::TObject*> FItems;
  bool FOwnsObjects;
};

}  // namespace Trelk
