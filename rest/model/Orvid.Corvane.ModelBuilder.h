// Derives a REST model from an ORM mapping: one entity type per mapped class (base type,
// simple and navigation properties, key), one entity set per entity type, enumeration types
// for the enumerations the properties use, and one controller per service contract
// interface of the model, with an action per method and a parameter definition per
// parameter. The model registry (Orvid.Corvane.Model) runs it on every model it makes.
//
//   TOrvidCorvaneModel Model(Explorer);
//   TOrvidModelBuilder::BuildModel(Model);  // built and prepared
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "rest/model/Orvid.Corvane.Model.h"
#include "rest/model/Orvid.Json.Converters.h"

namespace Orvid {

// Class and member names in these messages are the language names, prefixes included.
SYS_DECLARE_EXCEPTION_MSG(EEntityTypeFromClassNotMapped, EOrvidException,
                          "Cannot create entity type from class %s. Class is not mapped");
SYS_DECLARE_EXCEPTION_MSG(EMultipleColumnsMemberException, Sys::Exception,
                          "Property \"%s.%s\" is mapped to more than one database columns.");
SYS_DECLARE_EXCEPTION_MSG(ECannotFindPropertyKey, Sys::Exception,
                          "Property \"%s.%s\" could not be defined as key in entity type");
SYS_DECLARE_EXCEPTION_MSG(EAssociationNotFound, Sys::Exception, "Association not found for member \"%s.%s\"");

// Service contracts the model cannot publish. Action names are those after the method's
// attributes were applied.
SYS_DECLARE_EXCEPTION_MSG(EUnsupportedActionResultType, EOrvidException,
                          "Cannot define action: Invalid result type \"%s\" in method \"%s\"");
SYS_DECLARE_EXCEPTION_MSG(EParamByRefNotSupported, EOrvidException,
                          "Cannot define action \"%s\": Param \"%s\" cannot be passed as reference");
SYS_DECLARE_EXCEPTION_MSG(EParamTypeNotSpecified, EOrvidException,
                          "Cannot define action \"%s\": Param \"%s\" does not have a type");
SYS_DECLARE_EXCEPTION_MSG(EUnsupportedActionParamType, EOrvidException,
                          "Cannot define action \"%s\": Invalid type \"%s\" for param \"%s\"");
SYS_DECLARE_EXCEPTION_MSG(EInvalidDefaultvalue, EOrvidException,
                          "Cannot define action \"%s\": Invalid default value for param \"%s\"");

// Fills one model; borrows it. Creating the builder makes the model's first schema the
// target ("Orvid.Default", no alias) and its first container ("Default") the target
// container, adding them when missing. Any error stops the build and leaves the model as
// far as it got. Not thread-safe; models are built before they are served.
class TOrvidModelBuilder {
 public:
  explicit TOrvidModelBuilder(TOrvidCorvaneModel& AModel);
  TOrvidModelBuilder(const TOrvidModelBuilder&) = delete;
  TOrvidModelBuilder& operator=(const TOrvidModelBuilder&) = delete;
  // Prepares the model when that is still pending (a failure is swallowed here: call
  // Finish to hear of it).
  ~TOrvidModelBuilder();

  // Naming, set before Build: unless set, class names lose a leading "T", field names a
  // leading "F", contract names a leading "I" (not when the name is that letter alone).
  [[nodiscard]] bool UseOriginalClassNames() const noexcept { return FUseOriginalClassNames; }
  void SetUseOriginalClassNames(bool Value) noexcept { FUseOriginalClassNames = Value; }
  [[nodiscard]] bool UseOriginalFieldNames() const noexcept { return FUseOriginalFieldNames; }
  void SetUseOriginalFieldNames(bool Value) noexcept { FUseOriginalFieldNames = Value; }
  [[nodiscard]] bool UseOriginalContractNames() const noexcept { return FUseOriginalContractNames; }
  void SetUseOriginalContractNames(bool Value) noexcept { FUseOriginalContractNames = Value; }

  // Entity types of every mapped class in the explorer's order, a set for each type of
  // the target schema, the service contracts, then Finish.
  void Build();
  static void BuildModel(TOrvidCorvaneModel& Model);
  // The entity type of a mapped class (made on demand) and its entity set.
  TOrvidEntitySet* AddEntitySet(Sys::TClass Clazz);
  // Removes and frees the default entity set of the class's entity type, if any.
  void RemoveEntitySet(Sys::TClass Clazz);
  // Prepares the model unless that was done since the last change.
  void Finish();

  // Every interface of the program that carries ServiceContractAttribute and belongs to
  // the explorer's model becomes a controller (none when the explorer has NoServices).
  void ImportServiceContracts();
  TOrvidController* AddServiceContract(const Sys::TRttiInterfaceType& Intf);
  [[nodiscard]] std::string ControllerName(const Sys::TRttiInterfaceType& Intf) const;

  // The primitive or enumeration type of a language type; nullptr when it has none.
  [[nodiscard]] TOrvidScalarType* ScalarTypeOf(Sys::PTypeInfo Type);
  [[nodiscard]] TOrvidSchema& TargetSchema() const noexcept { return *FSchema; }
  [[nodiscard]] TOrvidEntityContainer& TargetContainer() const noexcept { return *FContainer; }

 private:
  [[nodiscard]] Corvane::TMappingExplorer& Explorer() const noexcept { return FModel.Explorer(); }
  TOrvidEntityType* DefineEntityType(Sys::TClass Clazz);
  void BuildEntityType(TOrvidEntityType& Type, Sys::TClass Clazz);
  void TryExtraMember(TOrvidEntityType& Type, const Sys::TRttiMember& Member);
  void DefineKey(TOrvidEntityType& Type, Sys::TClass Clazz);
  TOrvidEntitySet* DefineEntitySet(TOrvidEntityType& Type);
  TOrvidSimpleProperty* AddSimpleProperty(TOrvidEntityType& Type, const Corvane::TRttiOptimization& Member);
  TOrvidNavigationProperty* AddNavigationProperty(TOrvidEntityType& Type, const Corvane::TRttiOptimization& Member);
  [[nodiscard]] std::string PropertyName(const Corvane::TRttiOptimization& Member) const;
  TOrvidEnumType* EnumTypeOf(Sys::PTypeInfo Type);
  void AddAction(TOrvidController& Controller, const Sys::TRttiInterfaceType& Intf, const Sys::TRttiMethod& Method);

  TOrvidCorvaneModel& FModel;
  TOrvidSchema* FSchema;                                            // the target, borrowed from the model
  TOrvidEntityContainer* FContainer;                                // the target, borrowed from the schema
  std::unordered_map<Sys::TClass, TOrvidEntityType*> FEntityTypes;  // borrowed from the schema
  bool FUseOriginalClassNames = false;
  bool FUseOriginalFieldNames = false;
  bool FUseOriginalContractNames = false;
  Sys::TRttiContext FContext;
  std::unique_ptr<TOrvidJsonConverters> FJsonConverters;           // asked which types the JSON layer can carry
  std::unordered_map<Sys::PTypeInfo, TOrvidScalarType*> FTypeMap;  // borrowed types
  bool FPrepared = false;
};

}  // namespace Orvid
