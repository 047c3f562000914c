// Object converters of the JSON serialization framework. The base converter writes an
// object's braces, its identifier or reference and its type annotation, and when reading
// creates the object and hands each member to ReadProperty; derived converters decide
// which members an object has. The plain converter takes a class's reflected members.
//
// An object's JSON (annotation names are the factory's; "$id", "$ref", "$type" by default):
//   {"$id":"1","$type":"Demo.TCustomer","Name":"Ann","Orders":[{"$id":"2",...}]}
//   {"$ref":"1"}   an object written before
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/serialization/Trelk.Json.Converters.h"

namespace Trelk {

// When an object gets "$ref" instead of its members: on every later occurrence, or only
// when it occurs inside itself (a cycle). Every object written in full carries "$id".
enum class TInstanceRefSerialization : std::uint8_t { Always, IfRecursive };
// When "$type" is written: on every object, or only when the object's class is not the
// class the reader expects at that place.
enum class TInstanceTypeSerialization : std::uint8_t { Always, IfNeeded };
// Which members are written: all; all but null ones (nil objects, Null variants); or as
// each member declares with JsonIncludeAttribute.
enum class TMemberInclusion : std::uint8_t { Always, NonNull, AsDeclared };
// A JSON member that the object's class does not have: skipped, or an error.
enum class TUnknownMemberHandling : std::uint8_t { Ignore, Error };

SYS_DECLARE_EXCEPTION_MSG(EJsonUnknownMember, EJsonSerializationException, "Member \"%s\" not found in class \"%s\"");

class TJsonBaseObjectConverter;

// Options and annotation names shared by the converters it creates. Creates nothing
// itself: derived factories decide which classes they handle.
class TJsonBaseObjectConverterFactory : public IJsonConverterFactory {
 public:
  [[nodiscard]] TInstanceRefSerialization InstanceRefSerialization() const noexcept { return FInstanceRef; }
  void SetInstanceRefSerialization(TInstanceRefSerialization Value) noexcept { FInstanceRef = Value; }
  [[nodiscard]] TInstanceTypeSerialization InstanceTypeSerialization() const noexcept { return FInstanceType; }
  void SetInstanceTypeSerialization(TInstanceTypeSerialization Value) noexcept { FInstanceType = Value; }
  [[nodiscard]] TMemberInclusion MemberInclusion() const noexcept { return FMemberInclusion; }
  void SetMemberInclusion(TMemberInclusion Value) noexcept { FMemberInclusion = Value; }
  [[nodiscard]] TUnknownMemberHandling UnknownMemberHandling() const noexcept { return FUnknownMember; }
  void SetUnknownMemberHandling(TUnknownMemberHandling Value) noexcept { FUnknownMember = Value; }

  [[nodiscard]] const std::string& TypeAnnotation() const noexcept { return FTypeAnnotation; }
  void SetTypeAnnotation(std::string Value) { FTypeAnnotation = std::move(Value); }
  [[nodiscard]] const std::string& RefAnnotation() const noexcept { return FRefAnnotation; }
  void SetRefAnnotation(std::string Value) { FRefAnnotation = std::move(Value); }
  [[nodiscard]] const std::string& IdAnnotation() const noexcept { return FIdAnnotation; }
  // "" writes every object in full, with neither identifier nor reference (documents
  // that are plain trees, such as API descriptions).
  void SetIdAnnotation(std::string Value) { FIdAnnotation = std::move(Value); }

 private:
  TInstanceRefSerialization FInstanceRef = TInstanceRefSerialization::Always;
  TInstanceTypeSerialization FInstanceType = TInstanceTypeSerialization::IfNeeded;
  TMemberInclusion FMemberInclusion = TMemberInclusion::AsDeclared;
  TUnknownMemberHandling FUnknownMember = TUnknownMemberHandling::Ignore;
  std::string FTypeAnnotation = "$type";
  std::string FRefAnnotation = "$ref";
  std::string FIdAnnotation = "$id";
};

// Converter of one class and its descendants. Borrows the registry and the factory,
// which outlive it. Objects read are created through the registry's object factory and
// reported with ObjectCreated; whoever holds the result owns them.
class TJsonBaseObjectConverter : public IJsonTypeConverter {
 public:
  TJsonBaseObjectConverter(Sys::TClass AClass, TJsonConverters& Converters, TJsonBaseObjectConverterFactory& Factory);

  void WriteJson(TJsonWriter& Writer, const Sys::TValue& Value) override;
  void ReadJson(TJsonReader& Reader, Sys::TValue& Value) override;

  // Open object levels of the current write or read: 1 while the outermost object's
  // members are handled.
  [[nodiscard]] std::int32_t Depth() const noexcept { return FConverters.State().Depth; }
  [[nodiscard]] Sys::TClass Clazz() const noexcept { return FClass; }
  [[nodiscard]] TJsonConverters& Converters() const noexcept { return FConverters; }
  [[nodiscard]] TJsonBaseObjectConverterFactory& Factory() const noexcept { return FFactory; }

 protected:
  // Reads the value of the member named PropName into Instance; False when the class
  // has no such member (nothing was read).
  [[nodiscard]] virtual bool ReadProperty(std::string_view PropName, Sys::TObject& Instance, TJsonReader& Reader) = 0;
  // Writes the members of Instance (names and values) between the braces.
  virtual void WriteProperties(Sys::TObject& Instance, TJsonWriter& Writer) = 0;
  // The name written as type annotation; the text lives as long as the class's type
  // information or the converter, whichever ends first.
  [[nodiscard]] virtual std::string_view QualifiedName(Sys::TClass AClass);
  // The class a type annotation names; nullptr when there is none.
  [[nodiscard]] virtual Sys::TClass FindType(std::string_view Name);
  // A type annotation met while reading into an object that exists, which keeps its
  // class whatever the annotation names; a converter that must refuse some names raises.
  virtual void CheckExistingType(std::string_view /*Name*/, const Sys::TObject& /*Existing*/) {}
  // Called by WriteProperties before each member it writes.
  virtual void NotifyPropertyWrite(Sys::TObject& /*Instance*/, std::string_view /*MemberName*/) {}

 private:
  bool TryWriteReference(TJsonWriter& Writer, const Sys::TObject& Obj);
  Sys::TObject& CreateObject(Sys::TClass Class, Sys::TValue& Value);

  Sys::TClass FClass;                         // the class expected at this place
  TJsonConverters& FConverters;               // borrowed
  TJsonBaseObjectConverterFactory& FFactory;  // borrowed
};

// Converters for plain objects: every registered class that is not a list class.
class TJsonObjectConverterFactory : public TJsonBaseObjectConverterFactory {
 public:
  [[nodiscard]] std::shared_ptr<IJsonTypeConverter> CreateConverter(TJsonConverters& Converters,
                                                                    const TTypeToken& Token) override;
};

// The members of a plain object: its fields, then the properties marked with
// JsonPropertyAttribute, in declared order (base classes first), without those marked
// JsonIgnoreAttribute. Names come from JsonPropertyAttribute or the class's naming
// strategy; members are matched by exact name when reading. A JsonIncludeAttribute on
// the class (or an ancestor) holds for the members that carry none; enumeration texts
// come from the member's JsonEnumValuesAttribute, else from the enumeration type's.
class TJsonObjectConverter : public TJsonBaseObjectConverter {
 public:
  // Out of line, like the destructor, so that derived converters need not see TMember.
  TJsonObjectConverter(Sys::TClass AClass, TJsonConverters& Converters, TJsonBaseObjectConverterFactory& Factory);
  ~TJsonObjectConverter() override;

  // One member as the converter sees it (defined with the converter).
  struct TMember;

 protected:
  bool ReadProperty(std::string_view PropName, Sys::TObject& Instance, TJsonReader& Reader) override;
  void WriteProperties(Sys::TObject& Instance, TJsonWriter& Writer) override;

 private:
  // The JSON members of a class (the expected one or a descendant met while writing or
  // reading), worked out once per class.
  const std::vector<TMember>& MembersOf(Sys::TClass Class);

  std::unordered_map<Sys::TClass, std::vector<TMember>> FMembers;
};

}  // namespace Trelk
