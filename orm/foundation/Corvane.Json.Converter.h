// JSON of ORM entities through the JSON serialization framework: exactly the members that
// make up an entity's persistent state travel, under their declared names (a field keeps
// its leading F), in the mapping's order. Lazy associations are loaded before they are
// written. Every object carries "$id" and "$type"; an object met again is written as
// "$ref". When reading, member names are matched without regard to case, a member the
// entity lacks is an error, and a "$type" must name a mapped entity class of the
// expected class or a descendant.
//
//   {"$id":"1","$type":"Shop.TOrder","FId":7,"FCustomer":{"$id":"2","$type":...},"FItems":[...]}
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/serialization/Trelk.Json.ObjectConverter.h"
#include "core/serialization/Trelk.Json.Serializer.h"

namespace Corvane {

class TMappingExplorer;
class TRttiOptimization;
class TCorvaneJsonConverterFactory;

// Pieces shared by the converters that write entities by their mapping (this one, and
// replication's).
// The class-state member of Clazz (ancestors' included) named Name, ASCII case ignored;
// nullptr when there is none.
[[nodiscard]] const TRttiOptimization* FindClassStateMember(TMappingExplorer& Explorer, Sys::TClass Clazz,
                                                            std::string_view Name);
// Writes a member's unwrapped value with the registry's converter for the member's real
// type; null for an empty value.
void WriteMemberJson(Trelk::TJsonConverters& Converters, const TRttiOptimization& Member, const Sys::TValue& Value,
                     Trelk::TJsonWriter& Writer);
// Reads a member's value (unwrapped) into Value; JSON null leaves a nullable member's
// value empty, whatever the wrapped type makes of null.
void ReadMemberJson(Trelk::TJsonConverters& Converters, const TRttiOptimization& Member, Trelk::TJsonReader& Reader,
                    Sys::TValue& Value);
// Value wrapped for the member's declared type; a list adopted by a proxy is reported to
// the registry (the proxy owns it, no longer the reader).
[[nodiscard]] Sys::TValue WrapMemberJsonValue(Trelk::TJsonConverters& Converters, const TRttiOptimization& Member,
                                              const Sys::TValue& Value);

// The converter of one entity class and its descendants.
class TCorvaneJsonObjectConverter final : public Trelk::TJsonBaseObjectConverter {
 public:
  TCorvaneJsonObjectConverter(Sys::TClass AClass, Trelk::TJsonConverters& Converters,
                              TCorvaneJsonConverterFactory& Factory);

 protected:
  bool ReadProperty(std::string_view PropName, Sys::TObject& Instance, Trelk::TJsonReader& Reader) override;
  void WriteProperties(Sys::TObject& Instance, Trelk::TJsonWriter& Writer) override;
  // The unit-qualified class name, e.g. "Shop.TOrder".
  [[nodiscard]] std::string_view QualifiedName(Sys::TClass AClass) override;
  // The mapped entity class of that qualified name; nullptr for any other name.
  [[nodiscard]] Sys::TClass FindType(std::string_view Name) override;

 private:
  // The class-state member named PropName (ASCII case ignored), or nullptr.
  [[nodiscard]] const TRttiOptimization* FindRttiInfo(Sys::TClass Clazz, std::string_view PropName) const;
  [[nodiscard]] TMappingExplorer& Explorer() const;

  TCorvaneJsonConverterFactory& FFactory;
};

// Converters for the entity classes of one explorer; other types as plain objects. Its
// objects get "$id" and "$ref" always, "$type" always, and a JSON member an entity lacks
// is an error.
class TCorvaneJsonConverterFactory final : public Trelk::TJsonObjectConverterFactory {
 public:
  // The explorer is borrowed and must outlive the factory.
  explicit TCorvaneJsonConverterFactory(TMappingExplorer& AExplorer);

  [[nodiscard]] std::shared_ptr<Trelk::IJsonTypeConverter> CreateConverter(Trelk::TJsonConverters& Converters,
                                                                           const Trelk::TTypeToken& Token) override;
  [[nodiscard]] TMappingExplorer& Explorer() const noexcept { return FExplorer; }

 private:
  TMappingExplorer& FExplorer;
};

// A converter registry for the entities of one explorer: blobs, then entities, then the
// framework's own converters. Objects read are made by the explorer's object factory.
class TCorvaneJsonConverters final : public Trelk::TJsonConverters {
 public:
  explicit TCorvaneJsonConverters(TMappingExplorer& AExplorer);

  [[nodiscard]] TCorvaneJsonConverterFactory& EntityFactory() const noexcept { return *FEntityFactory; }

 private:
  std::shared_ptr<TCorvaneJsonConverterFactory> FEntityFactory;
};

// Writes entities of one explorer (which must outlive it) as JSON.
class TCorvaneJsonSerializer final : public Trelk::TJsonSerializer {
 public:
  explicit TCorvaneJsonSerializer(TMappingExplorer& AExplorer);
};

// Reads entities of one explorer (which must outlive it) from JSON. Ownership of the
// objects read is the framework deserializer's.
class TCorvaneJsonDeserializer final : public Trelk::TJsonDeserializer {
 public:
  explicit TCorvaneJsonDeserializer(TMappingExplorer& AExplorer);
};

}  // namespace Corvane
