// The replication JSON of entities: which members of an entity travel in a log entry and
// how a member read back is stored, decided by the ORM mapping rather than by the class's
// reflected members. The replication serializer and deserializer (Mirel.Json.Serializer)
// plug this factory into the JSON serialization framework.
//
// An order as the capture writes it; a nested entity is written with its identifier only,
// lists never (they travel as item add and remove entries):
//   {"$id":"1","$type":"Shop.TOrder","FId":7,"FNumber":"A-1",
//    "FCustomer":{"$id":"2","$type":"Shop.TCustomer","FId":3}}
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/serialization/Trelk.Json.ObjectConverter.h"

namespace Corvane {
class TMappingExplorer;
class TRttiOptimization;
}  // namespace Corvane

namespace Mirel {

class TMirelJsonConverterFactory;

// Raised while writing an entity that has a dynamic-properties member; names the class
// (without unit) that declares the member.
SYS_DECLARE_EXCEPTION_MSG(EDynamicPropertiesNotSupported, Sys::Exception,
                          "Dynamic properties (class \"%s\") not supported in replication");

// The converter of one class and its descendants. Borrows the registry and the factory,
// which outlive it.
class TMirelJsonObjectConverter final : public Trelk::TJsonBaseObjectConverter {
 public:
  TMirelJsonObjectConverter(Sys::TClass AClass, Trelk::TJsonConverters& Converters,
                            TMirelJsonConverterFactory& Factory);

  [[nodiscard]] Corvane::TMappingExplorer& Explorer() const noexcept;
  [[nodiscard]] const std::vector<const Corvane::TRttiOptimization*>& CustomMembers() const noexcept;
  [[nodiscard]] bool IsMasterObject() const noexcept;

  // The first class-state member of Clazz (ancestors' included) named Name, ASCII case
  // ignored; nullptr when there is none.
  [[nodiscard]] const Corvane::TRttiOptimization* FindRttiInfo(Sys::TClass Clazz, std::string_view Name) const;

 protected:
  // Reads the member named PropName into Instance; False (nothing read) when the class
  // maps no such member.
  bool ReadProperty(std::string_view PropName, Sys::TObject& Instance, Trelk::TJsonReader& Reader) override;
  // The identifier members only in identifier-only mode and for every object nested in
  // another; else the custom members when there are any; else the class-state members.
  // Object lists are left out; a dynamic-properties member raises
  // EDynamicPropertiesNotSupported (what was written before stays in the writer).
  void WriteProperties(Sys::TObject& Instance, Trelk::TJsonWriter& Writer) override;
  // The unit-qualified class name ("Shop.TOrder").
  [[nodiscard]] std::string_view QualifiedName(Sys::TClass AClass) override;
  // The class of that qualified name when it is an entity of the replicated model or the
  // expected class itself; nullptr for any other name (records, interfaces, classes
  // outside the model), so JSON from another node cannot make the reader create an
  // arbitrary registered class. The base converter then checks that it is the expected
  // class or a descendant.
  [[nodiscard]] Sys::TClass FindType(std::string_view Name) override;

 private:
  [[nodiscard]] std::vector<const Corvane::TRttiOptimization*> MembersToWrite(Sys::TClass Clazz) const;

  TMirelJsonConverterFactory& FFactory;
  Sys::TRttiContext FContext;  // finds classes by qualified name
};

// Creates a replication converter for every class type except list classes (which are
// never written, and are left to the framework like every other type). Options as the
// REST entity JSON: instance references and type annotations always, members as
// declared, an unknown member an error; the annotation names stay "$id", "$ref", "$type".
// Options and members are set before the registry is used; one thread at a time.
class TMirelJsonConverterFactory final : public Trelk::TJsonBaseObjectConverterFactory {
 public:
  // The explorer is borrowed and must outlive the factory.
  explicit TMirelJsonConverterFactory(Corvane::TMappingExplorer& AExplorer);

  [[nodiscard]] std::shared_ptr<Trelk::IJsonTypeConverter> CreateConverter(Trelk::TJsonConverters& Converters,
                                                                           const Trelk::TTypeToken& Token) override;

  [[nodiscard]] Corvane::TMappingExplorer& Explorer() const noexcept { return FExplorer; }
  // Members written instead of each top-level object's own; empty: none. Borrowed from
  // the explorer.
  [[nodiscard]] const std::vector<const Corvane::TRttiOptimization*>& CustomMembers() const noexcept {
    return FCustomMembers;
  }
  void SetCustomMembers(std::vector<const Corvane::TRttiOptimization*> Value) { FCustomMembers = std::move(Value); }
  // Every object is written as its identifier only.
  [[nodiscard]] bool IsMasterObject() const noexcept { return FIsMasterObject; }
  void SetIsMasterObject(bool Value) noexcept { FIsMasterObject = Value; }

 private:
  Corvane::TMappingExplorer& FExplorer;
  std::vector<const Corvane::TRttiOptimization*> FCustomMembers;
  bool FIsMasterObject = false;
};

}  // namespace Mirel
