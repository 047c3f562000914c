// Shared by the OpenAPI builder and service tests: a model of service contracts over the
// ORM sample mapping (arithmetic, customers, files, and a second schema), a model whose
// key runs through an association, the document as parsed JSON, and the run of the
// independent OpenAPI 2.0 validator (validate_openapi.py beside this file).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orm/core/OrmSampleModel.h"
#include "rest/model/Orvid.Corvane.ModelBuilder.h"
#include "rest/model/Orvid.Service.Common.h"
#include "rest/model/RestJsonSample.h"
#include "rest/schema/JsonSchemaValidator.h"
#include "rest/schema/openapi/OpenAPI.Json.Serializer.h"

namespace OpenApiSample {

using nlohmann::ordered_json;

// A class that contains itself through a list of itself.
class TNode : public Sys::TObject {
  SYS_CLASS(TNode)
 public:
  std::string FName;
  std::unique_ptr<Sys::TObjectList<TNode>> FChildren = std::make_unique<Sys::TObjectList<TNode>>();
};

struct TSpot {  // a record no schema generator answers
  int X = 0;
};

class ICalc {
 public:
  virtual ~ICalc() = default;
  virtual std::int32_t Add(std::int32_t A, std::int32_t B) = 0;
  virtual void Reset() = 0;
  virtual double Scale(double Value, std::int32_t Times) = 0;              // GET
  virtual std::int32_t Split(std::int32_t Total, std::int32_t& Rest) = 0;  // var: in and out
  virtual void Halve(std::int32_t Total, std::int32_t& Half) = 0;          // out only
  virtual Sys::TList<std::int32_t>* Digits(std::int32_t Value) = 0;
};

class ICustomers {
 public:
  virtual ~ICustomers() = default;
  virtual OrmSample::TCustomer* Find(std::int32_t Id) = 0;    // GET
  virtual Sys::TObjectList<OrmSample::TCustomer>* All() = 0;  // GET
  virtual void Save(OrmSample::TCustomer* Customer) = 0;
  virtual void Plant(TNode* Tree, std::int32_t Depth) = 0;
  virtual std::string Item(std::int32_t Id) = 0;  // GET "Item"
  virtual void DropItem(std::int32_t Id) = 0;     // DELETE "Item": the same path
};

inline void Register() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    using Orvid::ServiceContractAttribute;
    using Orvid::URIPathSegmentAttribute;
    (void)OrmSample::Explorer();
    Sys::RegisterClass<TNode>("OpenApiSample.TNode")
        .Field<&TNode::FName>("FName")
        .Field<&TNode::FChildren>("FChildren");
    Sys::RegisterRecord<TSpot>("OpenApiSample.TSpot").Field<&TSpot::X>("X");
    Sys::RegisterInterface<ICalc>("OpenApiSample.ICalc")
        .Attr<Corvane::Model>("OpenApiContracts")
        .Attr<ServiceContractAttribute>()
        .Method<&ICalc::Add>("Add", {"A", "B"})
        .Method<&ICalc::Reset>("Reset")
        .Method<&ICalc::Scale>("Scale", {"Value", "Times"})
        .Attr<Orvid::HttpGetAttribute>()
        .Method<&ICalc::Split>("Split", {"Total", "Rest"})
        .Method<&ICalc::Halve>("Halve", {"Total", Sys::Out("Half")})
        .Method<&ICalc::Digits>("Digits", {"Value"});
    Sys::RegisterInterface<ICustomers>("OpenApiSample.ICustomers")
        .Attr<Corvane::Model>("OpenApiContracts")
        .Attr<ServiceContractAttribute>()
        .Method<&ICustomers::Find>("Find", {"Id"})
        .Attr<Orvid::HttpGetAttribute>()
        .Method<&ICustomers::All>("All")
        .Attr<Orvid::HttpGetAttribute>()
        .Method<&ICustomers::Save>("Save", {"Customer"})
        .Method<&ICustomers::Plant>("Plant", {"Tree", "Depth"})
        .Method<&ICustomers::Item>("Item", {"Id"})
        .Attr<Orvid::HttpGetAttribute>()
        .Method<&ICustomers::DropItem>("DropItem", {"Id"})
        .Attr<URIPathSegmentAttribute>("Item")
        .Attr<Orvid::HttpDeleteAttribute>();
  });
}

inline Orvid::TOrvidAction& AddAction(Orvid::TOrvidController& Controller, const char* Name, const char* Method) {
  auto* Action = Controller.Actions().Add(std::make_unique<Orvid::TOrvidAction>());
  Action->SetName(Name);
  Action->SetHttpMethod(Method);
  Action->SetOperationId(std::string(Controller.Name()) + "." + Name);
  return *Action;
}

inline Orvid::TOrvidParamDef& AddParam(Orvid::TOrvidAction& Action, const char* Name, Sys::PTypeInfo Type,
                                       Orvid::TBindingMode Mode) {
  auto* Param = Action.Parameters().Add(std::make_unique<Orvid::TOrvidParamDef>());
  Param->SetName(Name);
  Param->SetRttiType(Type);
  Param->SetBindingMode(Mode);
  Param->SetInput(true);
  return *Param;
}

// The ORM sample's entity sets and the contracts above, built by the model builder, plus,
// added by hand: stream input and output, a criteria result, parameters from the URL that are objects or
// arrays, a method no OpenAPI operation stands for, and a second schema with a
// controller of its own. Built once; read-only afterwards.
inline const Orvid::TOrvidCorvaneModel& ContractsModel() {
  using namespace Orvid;
  static Corvane::TMappingExplorer Mapping(OrmSample::Explorer().GetClasses(), "OpenApiContracts");
  static TOrvidCorvaneModel Model(Mapping);
  static std::once_flag Once;
  std::call_once(Once, [] {
    Register();
    TOrvidModelBuilder::BuildModel(Model);
    TOrvidSchema& First = *Model.Schemas()[0];
    auto& Files = *First.Controllers().Add(std::make_unique<TOrvidController>());
    Files.SetName("Files");
    TOrvidAction& Upload = AddAction(Files, "Upload", "POST");
    Upload.SetIsParamStream(true);
    AddParam(Upload, "Data", nullptr, TBindingMode::FromBody).SetInput(false);
    AddAction(Files, "Download", "GET").SetIsResultStream(true);
    AddAction(Files, "Query", "GET").SetIsResultCriteria(true);
    AddAction(Files, "Echo", "TRACE");
    TOrvidAction& Search = AddAction(Files, "Search", "GET");
    AddParam(Search, "Like", Sys::TypeInfo<OrmSample::TCustomer>(), TBindingMode::FromURI);
    AddParam(Search, "Among", Sys::TypeInfo<std::vector<OrmSample::TCustomer*>>(), TBindingMode::FromURI);
    AddParam(Search, "Ids", Sys::TypeInfo<std::vector<std::int32_t>>(), TBindingMode::FromURI);
    AddParam(Search, "Since", Sys::TypeInfo<Sys::TDateTime>(), TBindingMode::FromURI).SetInput(false);

    auto& Second = *Model.Schemas().Add(std::make_unique<TOrvidSchema>());
    Second.SetNamespace("Extra");
    auto& Extra = *Second.Controllers().Add(std::make_unique<TOrvidController>());
    Extra.SetName("Extra");
    AddAction(Extra, "Ping", "POST");
  });
  return Model;
}

// Orders whose items are keyed by their order and their position: the key runs through
// an association. The REST model is published by hand over the ORM sample mapping.
inline const Orvid::TOrvidCorvaneModel& KeyedModel() {
  using namespace Orvid;
  static TOrvidCorvaneModel Model(OrmSample::Explorer());
  static std::once_flag Once;
  std::call_once(Once, [] {
    auto* Schema = Model.Schemas().Add(std::make_unique<TOrvidSchema>());
    auto* Container = Schema->EntityContainers().Add(std::make_unique<TOrvidEntityContainer>());
    const auto Bind = [](TOrvidProperty& Prop, Sys::TClass Class, const char* Member) {
      const Sys::TRttiMember* Found = Class->GetField(Member);
      Prop.SetData(std::make_unique<TOrvidCorvanePropInfo>(OrmSample::Explorer().GetOptimization(*Found)));
    };
    const auto AddType = [&](const char* Name, Sys::TClass Class) {
      auto* Type = Schema->EntityTypes().Add(std::make_unique<TOrvidEntityType>());
      Type->SetName(Name);
      Type->SetData(Sys::TValue::From(Class));
      auto* Set = Container->EntitySets().Add(std::make_unique<TOrvidEntitySet>());
      Set->SetName(Name);
      Set->SetEntityTypeRef(Name);
      return Type;
    };
    const auto AddProp = [&](TOrvidEntityType& Type, const char* Name, const char* TypeRef, const char* Member) {
      auto* Prop = Type.Properties().Add(std::make_unique<TOrvidSimpleProperty>());
      Prop->SetName(Name);
      Prop->SetTypeRef(TypeRef);
      Bind(*Prop, Type.Data().AsClass(), Member);
    };
    TOrvidEntityType* Order = AddType("Order", OrmSample::ClassOf<OrmSample::TShopOrder>());
    AddProp(*Order, "Id", "Int32", "FId");
    AddProp(*Order, "Number", "String", "FNumber");
    Order->SetKeyRef({"Id"});
    TOrvidEntityType* Item = AddType("OrderItem", OrmSample::ClassOf<OrmSample::TOrderItem>());
    AddProp(*Item, "Line", "Int32", "FPosition");
    AddProp(*Item, "Quantity", "Double", "FQuantity");
    auto* ToOrder = Item->NavigationProperties().Add(std::make_unique<TOrvidNavigationProperty>());
    ToOrder->SetName("Order");
    ToOrder->SetTargetRef("Order");
    Bind(*ToOrder, OrmSample::ClassOf<OrmSample::TOrderItem>(), "FOrder");
    Item->SetKeyRef({"Order", "Line"});
    Model.Prepare();
  });
  return Model;
}

// A controller whose action takes a record no schema generator answers, after an action
// that is fine: describing it must fail as a whole.
inline const Orvid::TOrvidCorvaneModel& BrokenModel() {
  using namespace Orvid;
  static TOrvidCorvaneModel Model(OrmSample::Explorer());
  static std::once_flag Once;
  std::call_once(Once, [] {
    Register();
    auto& Controller =
        *Model.Schemas().Add(std::make_unique<TOrvidSchema>())->Controllers().Add(std::make_unique<TOrvidController>());
    Controller.SetName("Map");
    AddParam(AddAction(Controller, "Count", "POST"), "Node", Sys::TypeInfo<TNode>(), TBindingMode::FromBody);
    AddParam(AddAction(Controller, "Mark", "POST"), "Spot", Sys::TypeInfo<TSpot>(), TBindingMode::FromBody);
  });
  return Model;
}

inline std::string ToJson(OpenAPI::TDocument& Document) { return OpenAPI::TSerializer::DocumentToJson(Document); }
inline ordered_json Parse(OpenAPI::TDocument& Document) { return ordered_json::parse(ToJson(Document)); }

// The keys of a JSON object, in order.
inline std::vector<std::string> Keys(const ordered_json& Object) {
  std::vector<std::string> Result;
  for (const auto& Item : Object.items()) Result.push_back(Item.key());
  return Result;
}

inline std::string OpenApiValidatorScript() {
  return std::string(TRELK_SOURCE_DIR) + "/tests/rest/schema/openapi/validate_openapi.py";
}

}  // namespace OpenApiSample
