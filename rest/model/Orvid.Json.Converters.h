// The REST entity JSON: which members an entity object has, how associations are written
// as links instead of nested objects, how lazy associations and blobs are announced, how
// deep nested entities are expanded, and how links are resolved again when JSON is read;
// plus the JSON of criteria result rows. Built on the JSON serialization framework
// (core/serialization); the serializers that set the options are Orvid.Json.Serializer's
// and Orvid.Json.Deserializer's, the link interfaces and controllers Orvid.Json.Solver's.
//
// An order written by the server at depth 1 with expand level 0 (links percent-encoded):
//   {"$id":"1","@orvid.type":"Orvid.Default.ShopOrder","Id":1,"Number":"A-1",...,
//    "Note@orvid.proxy":"ShopOrder%281%29/Note",
//    "Customer@orvid.ref":"Customer%283%29","Items@orvid.proxy":"ShopOrder%281%29/Items"}
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/serialization/Trelk.Json.ObjectConverter.h"
#include "rest/model/Orvid.Json.Solver.h"

namespace Corvane {
class TMappingExplorer;
class TRttiOptimization;
}  // namespace Corvane

namespace Orvid {

class TOrvidCorvaneModel;
class TOrvidEntityType;
class TOrvidProperty;
class TOrvidSimpleProperty;
class TOrvidNavigationProperty;
class TOrvidJsonConverterFactory;

// The annotation names of the entity JSON.
inline constexpr std::string_view OrvidTypeAnnotation = "@orvid.type";       // the entity type's qualified name
inline constexpr std::string_view OrvidIdAnnotation = "$id";                 // instance identifier
inline constexpr std::string_view OrvidRefAnnotation = "$ref";               // an object written before
inline constexpr std::string_view OrvidRefLinkAnnotation = "orvid.ref";      // "Prop@orvid.ref": an entity link
inline constexpr std::string_view OrvidProxyLinkAnnotation = "orvid.proxy";  // "Prop@orvid.proxy": not written

// "Name@Annotation".
[[nodiscard]] std::string AnnotatedName(std::string_view Name, std::string_view Annotation);

// The members read so far of each object being read, innermost object last, so that a
// member given twice in one object is refused (EDuplicateMember): a second value would
// replace the first, or add to a list the first filled. K identifies a member.
template <class K>
class TMemberReadLog {
 public:
  // While it lives, members are logged for one more object.
  class TObjectScope {
   public:
    explicit TObjectScope(TMemberReadLog& ALog) : FLog(ALog) { FLog.FStarts.push_back(FLog.FKeys.size()); }
    ~TObjectScope() {
      FLog.FKeys.resize(FLog.FStarts.back());
      FLog.FStarts.pop_back();
    }
    TObjectScope(const TObjectScope&) = delete;
    TObjectScope& operator=(const TObjectScope&) = delete;

   private:
    TMemberReadLog& FLog;
  };

  // Logs Key for the innermost object; False when it was logged there before.
  [[nodiscard]] bool Add(const K& Key) {
    for (std::size_t I = FStarts.empty() ? 0 : FStarts.back(); I < FKeys.size(); ++I)
      if (FKeys[I] == Key) return false;
    FKeys.push_back(Key);
    return true;
  }

 private:
  std::vector<K> FKeys;              // the members of every open object, outermost first
  std::vector<std::size_t> FStarts;  // where each open object's members begin in FKeys
};

// What the entity converter writes of one mapped class, worked out once per model and
// class (TOrvidCorvaneModel::JsonShape) and then read, never changed, by the converters of
// every request: the members in writing order with what writing each takes, the names of
// their links and how the canonical URL of an entity of the class is made.
class TOrvidEntityJsonShape {
 public:
  // How a simple member is written without its converter: read straight from the field
  // (or from the field's nullable record) and written as the framework's converter of its
  // type writes it. None: through that converter, from the member's value.
  enum class TDirect : std::uint8_t {
    None,
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    Boolean,
    Double,
    Text,
    Date
  };

  struct TSimpleMember {
    const TOrvidSimpleProperty* Prop;
    const Corvane::TRttiOptimization* Member;
    bool Blob;
    TDirect Direct = TDirect::None;
    const Sys::TRttiField* Field = nullptr;  // the entity's field, when Direct says how
    // Of a field holding a nullable record: where its FHasValue and its FValue lie in it,
    // in bytes; -1 for a plain field.
    std::ptrdiff_t HasValueOffset = -1;
    std::ptrdiff_t ValueOffset = -1;
    Sys::PTypeInfo DateType = nullptr;   // TDate, TTime or TDateTime for Direct Date
    Sys::PTypeInfo ValueType = nullptr;  // the type written for Direct: a nullable's value type
  };

  struct TNavigationMember {
    const TOrvidNavigationProperty* Prop;
    const Corvane::TRttiOptimization* Member;
    std::string RefName;                          // "Name@orvid.ref"
    std::string ProxyName;                        // "Name@orvid.proxy"
    std::string EncodedName;                      // the name percent-encoded: the last step of its link
    bool Lazy;                                    // held in a proxy record
    bool List;                                    // its real type is an object list
    const Sys::TRttiField* ProxyField = nullptr;  // the field of a lazy member whose record the state lies at
  };

  // EOrvidEntityTypeFromClassNotFound when the model has no entity type for Clazz.
  TOrvidEntityJsonShape(const TOrvidCorvaneModel& Model, Sys::TClass Clazz);

  [[nodiscard]] const TOrvidEntityType& Type() const noexcept { return *FType; }
  [[nodiscard]] const std::string& QualifiedName() const noexcept { return FQualifiedName; }
  // Base types' members first, as the model orders them.
  [[nodiscard]] const std::vector<TSimpleMember>& SimpleMembers() const noexcept { return FSimple; }
  [[nodiscard]] const std::vector<TNavigationMember>& NavigationMembers() const noexcept { return FNavigation; }
  // Appends the percent-encoded canonical URL of Entity (of this class): read straight
  // from its key field when the key is one integer field, else built by the model.
  void AppendEncodedUrl(std::string& Out, const Sys::TObject& Entity) const;
  // Whether Entity (of this class) has an id: TMappingExplorer::HasIdValue, read straight
  // from the field of a single integer id.
  [[nodiscard]] bool HasIdValue(const Sys::TObject& Entity) const;

 private:
  const TOrvidCorvaneModel& FModel;
  TOrvidEntityType* FType;
  std::string FQualifiedName;
  std::vector<TSimpleMember> FSimple;
  std::vector<TNavigationMember> FNavigation;
  // An integer key: its field and kind, and the encoded URL up to the key ("Set%28").
  const Sys::TRttiField* FKeyField = nullptr;
  TDirect FKeyKind = TDirect::None;
  std::string FUrlPrefix;
  // A single integer id: its field and kind.
  const Sys::TRttiField* FIdField = nullptr;
  TDirect FIdKind = TDirect::None;
};

// Writes and reads the entities of one mapped class and its descendants. Borrows the
// registry and the factory (which borrows the model). Members are the model's: simple
// properties (base types first), then navigation properties (base types first), under
// their model names. When reading, a member name matches without regard to case and may
// carry an annotation; links are checked against the model before they are resolved.
class TOrvidJsonObjectConverter final : public Trelk::TJsonBaseObjectConverter {
 public:
  TOrvidJsonObjectConverter(Sys::TClass AClass, Trelk::TJsonConverters& Converters,
                            TOrvidJsonConverterFactory& Factory);

  void ReadJson(Trelk::TJsonReader& Reader, Sys::TValue& Value) override;

  [[nodiscard]] TOrvidJsonConverterFactory& XFactory() const noexcept { return FFactory; }
  [[nodiscard]] const TOrvidCorvaneModel& XModel() const noexcept;
  [[nodiscard]] Corvane::TMappingExplorer& Explorer() const noexcept;

 protected:
  bool ReadProperty(std::string_view PropName, Sys::TObject& Instance, Trelk::TJsonReader& Reader) override;
  // EOrvidEntityTypeFromClassNotFound for an object whose class has no entity type.
  void WriteProperties(Sys::TObject& Instance, Trelk::TJsonWriter& Writer) override;
  // The qualified name of the class's entity type ("Orvid.Default.Customer").
  [[nodiscard]] std::string_view QualifiedName(Sys::TClass AClass) override;
  // The class of the model's entity type of that name, when it is the expected class or
  // derives from it; EInvalidTypeAnnotation for every other name.
  [[nodiscard]] Sys::TClass FindType(std::string_view Name) override;
  // Into an entity that exists: the name of an entity type of this model in its line (its
  // own, an ancestor's or a descendant's); EInvalidTypeAnnotation for every other name.
  void CheckExistingType(std::string_view Name, const Sys::TObject& Existing) override;

 private:
  // The shape of Clazz (nullptr for a class without entity type), from those this
  // converter asked the model for.
  [[nodiscard]] const TOrvidEntityJsonShape* FindShape(Sys::TClass Clazz);
  // The same; EOrvidEntityTypeFromClassNotFound for a class without entity type.
  [[nodiscard]] const TOrvidEntityJsonShape& ShapeOf(Sys::TClass Clazz);
  // Direct: the member may be written straight from its field (see DirectAllowed).
  void WriteSimpleProperty(Sys::TObject& Instance, const TOrvidEntityJsonShape::TSimpleMember& Simple, bool Direct,
                           Trelk::TJsonWriter& Writer);
  // Whether the members of Shape may be written straight from their fields: not when the
  // application registered a converter of its own for the type of one of them.
  [[nodiscard]] bool DirectAllowed(const TOrvidEntityJsonShape& Shape);
  void WriteBlobProperty(Sys::TObject& Instance, const TOrvidEntityJsonShape::TSimpleMember& Simple,
                         Trelk::TJsonWriter& Writer);
  // The association as a link; False when it wrote nothing (it is then written in full).
  bool WriteReferenceProperty(Sys::TObject& Instance, const TOrvidEntityJsonShape& Shape,
                              const TOrvidEntityJsonShape::TNavigationMember& Nav, Trelk::TJsonWriter& Writer);
  void WriteInFull(Sys::TObject& Instance, const TOrvidNavigationProperty& Prop,
                   const Corvane::TRttiOptimization& Member, Trelk::TJsonWriter& Writer);
  // "Name@Annotation" (given whole as AnnotatedName) with the link as its value.
  void WriteLink(Sys::TObject& Instance, const std::string& AnnotatedName, std::string_view Link,
                 Trelk::TJsonWriter& Writer);
  // The link of a member of Instance: its encoded canonical URL, "/" and the member.
  void WriteMemberLink(Sys::TObject& Instance, const TOrvidEntityJsonShape& Shape,
                       const TOrvidEntityJsonShape::TNavigationMember& Nav, Trelk::TJsonWriter& Writer);

  void ReadSimpleProperty(Sys::TObject& Instance, const TOrvidSimpleProperty& Prop, std::string_view Annotation,
                          Trelk::TJsonReader& Reader);
  void ReadNavigationProperty(Sys::TObject& Instance, const TOrvidNavigationProperty& Prop, std::string_view Annotation,
                              Trelk::TJsonReader& Reader);
  void ReadInline(Sys::TObject& Instance, const Corvane::TRttiOptimization& Member, Trelk::TJsonReader& Reader);
  void ReadJsonObjectReference(Sys::TObject& Instance, const TOrvidNavigationProperty& Prop,
                               const Corvane::TRttiOptimization& Member, Trelk::TJsonReader& Reader, bool FromProxy);
  void SetDummyProxy(Sys::TObject& Instance, const Corvane::TRttiOptimization& Member);
  void ReadBlobProxyProperty(Sys::TObject& Instance, const TOrvidSimpleProperty& Prop,
                             const Corvane::TRttiOptimization& Member, Trelk::TJsonReader& Reader);
  // A list the solver handed over goes into the member.
  void StoreList(Sys::TObject& Instance, const Corvane::TRttiOptimization& Member, std::unique_ptr<Sys::TObject> List);

  TOrvidJsonConverterFactory& FFactory;
  TMemberReadLog<const TOrvidProperty*> FReadLog;
  std::vector<std::pair<Sys::TClass, const TOrvidEntityJsonShape*>> FShapes;  // borrowed from the model
  std::vector<const TOrvidEntityJsonShape*> FConvertedShapes;                 // written through the registry only
  std::string FLink;                                                          // a link being built, reused
};

// Objects of classes that are not entities, read through the REST registry: a type
// annotation may name the expected class only (EInvalidTypeAnnotation otherwise), so JSON
// can never make the reader create another class.
class TOrvidJsonPlainObjectConverter final : public Trelk::TJsonObjectConverter {
 public:
  using TJsonObjectConverter::TJsonObjectConverter;

  void ReadJson(Trelk::TJsonReader& Reader, Sys::TValue& Value) override;

 protected:
  bool ReadProperty(std::string_view PropName, Sys::TObject& Instance, Trelk::TJsonReader& Reader) override;
  [[nodiscard]] Sys::TClass FindType(std::string_view Name) override;

 private:
  TMemberReadLog<std::string> FReadLog;  // members match by exact name
};

// The options of the entity JSON and the converters of one registry: an entity converter
// for every class the model's explorer maps, a plain one for other classes. Constructed
// with instance references and type annotations always written, unknown members an error,
// members as they declare, and the annotation names "@orvid.type", "$ref", "$id".
// Options are set before the registry is used; one thread at a time, like the registry.
class TOrvidJsonConverterFactory final : public Trelk::TJsonObjectConverterFactory {
 public:
  // The model is borrowed and must outlive the factory.
  explicit TOrvidJsonConverterFactory(const TOrvidCorvaneModel& AModel);

  [[nodiscard]] std::shared_ptr<Trelk::IJsonTypeConverter> CreateConverter(Trelk::TJsonConverters& Converters,
                                                                           const Trelk::TTypeToken& Token) override;

  [[nodiscard]] const TOrvidCorvaneModel& Model() const noexcept { return FModel; }
  // Write blobs of persistent entities as links (default false).
  [[nodiscard]] bool SerializeBlobReferences() const noexcept { return FSerializeBlobReferences; }
  void SetSerializeBlobReferences(bool Value) noexcept { FSerializeBlobReferences = Value; }
  // Depths (1 for the outermost object) up to which associations are written in full.
  [[nodiscard]] std::int32_t ExpandLevel() const noexcept { return FExpandLevel; }
  void SetExpandLevel(std::int32_t Value) noexcept { FExpandLevel = Value; }
  // Load lazy associations while writing (within the expand level) instead of announcing them.
  [[nodiscard]] bool ForceProxyLoading() const noexcept { return FForceProxyLoading; }
  void SetForceProxyLoading(bool Value) noexcept { FForceProxyLoading = Value; }
  // Also resolve "orvid.ref" links of lazy members lazily.
  [[nodiscard]] bool ProxyControllerOnReferences() const noexcept { return FProxyControllerOnReferences; }
  void SetProxyControllerOnReferences(bool Value) noexcept { FProxyControllerOnReferences = Value; }
  // Resolves links while reading; none: links are not resolved (their members stay empty).
  [[nodiscard]] const std::shared_ptr<IJsonReferenceSolver>& Solver() const noexcept { return FSolver; }
  void SetSolver(std::shared_ptr<IJsonReferenceSolver> Value) noexcept { FSolver = std::move(Value); }
  // On reading, treat "orvid.proxy" association links as empty.
  [[nodiscard]] bool IgnoreProxies() const noexcept { return FIgnoreProxies; }
  void SetIgnoreProxies(bool Value) noexcept { FIgnoreProxies = Value; }
  // On reading, replace "orvid.proxy" blob links by empty blobs.
  [[nodiscard]] bool IgnoreBlobProxies() const noexcept { return FIgnoreBlobProxies; }
  void SetIgnoreBlobProxies(bool Value) noexcept { FIgnoreBlobProxies = Value; }
  // Picks the associations written in full whatever the depth; none: no such choice.
  [[nodiscard]] const std::shared_ptr<IJsonExpander>& Expander() const noexcept { return FExpander; }
  void SetExpander(std::shared_ptr<IJsonExpander> Value) noexcept { FExpander = std::move(Value); }

 private:
  bool FSerializeBlobReferences = false;
  std::int32_t FExpandLevel = 0;
  bool FForceProxyLoading = false;
  bool FProxyControllerOnReferences = false;
  std::shared_ptr<IJsonReferenceSolver> FSolver;
  bool FIgnoreProxies = false;
  bool FIgnoreBlobProxies = false;
  const TOrvidCorvaneModel& FModel;
  std::shared_ptr<IJsonExpander> FExpander;
};

// One projected row of a query as a JSON object: one member per column, in column order,
// each value written as a Variant. Reading skips "$metadata" and takes the column type
// from the token: Boolean, Unknown (null), String, Float (a number with a fraction or an
// exponent), Integer (fits 32 bits), else Largeint. An array or object is an error. The
// row read is reported to the registry as created.
class TJsonCriteriaResultConverter final : public Trelk::IJsonTypeConverter {
 public:
  // The registry is borrowed and outlives the converter.
  explicit TJsonCriteriaResultConverter(Trelk::TJsonConverters& AConverters);

  void WriteJson(Trelk::TJsonWriter& Writer, const Sys::TValue& Value) override;
  void ReadJson(Trelk::TJsonReader& Reader, Sys::TValue& Value) override;

 private:
  Trelk::TJsonConverters& FConverters;
  Trelk::IJsonTypeConverter& FVariantConverter;  // the registry's
};

class TJsonCriteriaResultConverterFactory final : public Trelk::IJsonConverterFactory {
 public:
  // For the criteria result row class only.
  [[nodiscard]] std::shared_ptr<Trelk::IJsonTypeConverter> CreateConverter(Trelk::TJsonConverters& Converters,
                                                                           const Trelk::TTypeToken& Token) override;
};

// The converter registry of one model: blobs, nullable values, criteria result rows and
// entities, in that order, before the framework's own converters; objects read are made by
// the explorer's object factory. Owns its factories; one thread at a time.
class TOrvidJsonConverters final : public Trelk::TJsonConverters {
 public:
  // The model is borrowed and must outlive the registry.
  explicit TOrvidJsonConverters(const TOrvidCorvaneModel& Model);

  [[nodiscard]] TOrvidJsonConverterFactory& EntityFactory() const noexcept { return *FEntityFactory; }

 private:
  std::shared_ptr<TOrvidJsonConverterFactory> FEntityFactory;
};

}  // namespace Orvid
