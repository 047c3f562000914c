// The OpenAPI description of a REST model.
#include "rest/schema/openapi/Orvid.OpenApi.Builder.h"

#include <utility>
#include <vector>

#include "rest/schema/Orvid.JSchema.Builder.h"
#include "rest/schema/openapi/OpenAPI.Utils.h"
#include "rest/server/Orvid.Payload.Json.Writer.h"

namespace Orvid {

namespace {

using OpenAPI::TDocument;
using OpenAPI::TLocation;
using OpenAPI::TOpenAPIUtils;
using OpenAPI::TOperation;
using OpenAPI::TPathItem;
using OpenAPI::TResponse;

constexpr const char* JsonMediaType = "application/json";
constexpr const char* SuccessfulResponse = "Successful response";

// Parameters outside the body carry their type directly and may only be a scalar, or an
// array of scalars (OpenAPI 2.0 has no objects there).
bool FitsOutsideBody(const TJsonSchema& Schema) {
  if (dynamic_cast<const TStringSchema*>(&Schema) || dynamic_cast<const TNumericSchema*>(&Schema) ||
      dynamic_cast<const TBooleanSchema*>(&Schema))
    return !Schema.GetType().empty();
  const auto* Array = dynamic_cast<const TArraySchema*>(&Schema);
  return Array && !Array->ItemSchemas().IsEmpty() && FitsOutsideBody(*Array->ItemSchemas()[0]);
}

// A schema that a query or path parameter can carry: the schema itself when it fits, a
// string otherwise (an object or a reference is sent as text there).
std::unique_ptr<TJsonSchema> OutsideBody(std::unique_ptr<TJsonSchema> Schema) {
  if (FitsOutsideBody(*Schema)) return Schema;
  return TOpenAPIUtils::NewStringSchema("");
}

// The path of an action: "/" + controller name, "/" + action name, each when not empty.
std::string ActionPath(const TOrvidAction& Action) {
  std::string Path;
  if (const TOrvidController* Controller = Action.Controller(); Controller && !Controller->Name().empty())
    Path += "/" + Controller->Name();
  if (!Action.Name().empty()) Path += "/" + Action.Name();
  return Path.empty() ? "/" : Path;
}

// One run of GetDocument: fills one document. Every schema comes from a builder of its
// own whose registry stores definitions in the document, so classes become references
// to one shared set of definitions and scalars stay inline.
class TDocumentBuild {
  struct TKeyPart {
    std::string Name;     // the name in the path template
    Sys::PTypeInfo Type;  // the mapped member's type, nullable unwrapped
  };

 public:
  TDocumentBuild(const TOrvidCorvaneModel& Model, TDocument& Document) noexcept : FModel(Model), FDocument(Document) {}

  void Run(bool ExcludeOperations, bool ExcludeEntities) {
    for (const TOrvidSchema* Schema : FModel.Schemas()) {
      if (!ExcludeOperations)
        for (const TOrvidController* Controller : Schema->Controllers())
          for (const TOrvidAction* Action : Controller->Actions()) DescribeAction(*Action);
      // The sets are those of the model's container, so every schema's pass describes
      // the same ones again: each operation starts afresh and ends equal.
      if (!ExcludeEntities)
        if (const TOrvidEntityContainer* Container = FModel.DefaultEntityContainer())
          for (const TOrvidEntitySet* Set : Container->EntitySets()) DescribeEntitySet(*Set);
    }
  }

 private:
  [[nodiscard]] std::unique_ptr<TJsonSchema> Schema(const TTypeToken& Token) const {
    TOrvidJSchemaBuilder Builder(FModel);
    Builder.Generators().SetDefinitions(&FDocument.Definitions());
    return Builder.Generators().ProcessRef(Token);
  }
  [[nodiscard]] std::unique_ptr<TJsonSchema> Schema(Sys::PTypeInfo Type) const { return Schema(TTypeToken(Type)); }

  // A fresh operation of Method on Path; nullptr, with nothing added, for a method text
  // a path item cannot hold. A path that has an item already keeps it, so operations of
  // other methods that an earlier action or set gave the same path stay.
  TOperation* Operation(const std::string& Path, const std::string& Method, const std::string& Tag,
                        std::string OperationId) {
    TOperation* Operation = nullptr;
    if (TPathItem* Item = nullptr; FDocument.Paths().TryGetValue(Path, Item) && Item) {
      Operation = Item->NewOperation(Method);
    } else {
      auto NewItem = std::make_unique<TPathItem>();
      Operation = NewItem->NewOperation(Method);
      if (Operation) FDocument.Paths().Add(Path, NewItem.release());
    }
    if (!Operation) return nullptr;
    if (!Tag.empty()) Operation->Tags().Add(Tag);
    Operation->SetOperationId(std::move(OperationId));
    return Operation;
  }

  static void AddResponse(TOperation& Operation, const char* Status, const char* Description,
                          std::unique_ptr<TJsonSchema> Schema) {
    Operation.Responses().Add(Status, new TResponse(Description, std::move(Schema)));
  }

  // What the server sends for the entities of a set or the rows of a criteria: an object
  // whose "value" is the list, after the number of all rows when the request asked for it.
  [[nodiscard]] static std::unique_ptr<TJsonSchema> ListAnswer(std::unique_ptr<TJsonSchema> List) {
    auto Answer = std::make_unique<TObjectSchema>();
    Answer->Properties().Add(std::string(OrvidCountAnnotation), TOpenAPIUtils::NewIntegerSchema("").release());
    Answer->Properties().Add("value", List.release());
    Answer->Required().push_back("value");
    return Answer;
  }

  // ---- Service operations ----

  void DescribeAction(const TOrvidAction& Action) {
    const TOrvidController* Controller = Action.Controller();
    TOperation* Operation = this->Operation(ActionPath(Action), Action.HttpMethod(),
                                            Controller ? Controller->Name() : std::string(), Action.OperationId());
    if (!Operation) return;  // a method no OpenAPI operation stands for
    DescribeInput(Action, *Operation);
    DescribeOutput(Action, *Operation);
  }

  void DescribeInput(const TOrvidAction& Action, TOperation& Operation) {
    if (Action.IsParamStream()) {
      Operation.Consumes().Add("multipart/form-data");
      Operation.AddParameter("Input", TLocation::FormData, TOpenAPIUtils::NewFileSchema(), "", false);
      return;
    }
    if (Action.HasBinding(TBindingMode::FromBody)) {
      Operation.Consumes().Add(JsonMediaType);
      Operation.BodyParameter(InputSchema(Action), "");
    }
    for (const TOrvidParamDef* Param : Action.Parameters())
      if (Param->BindingMode() == TBindingMode::FromURI)
        Operation.AddParameter(Param->Name(), TLocation::Query, OutsideBody(Schema(Param->RttiType())), "",
                               Param->Input());
  }

  // A single class parameter is the body itself; otherwise the body is an object of the
  // input parameters sent in it, all required.
  [[nodiscard]] std::unique_ptr<TJsonSchema> InputSchema(const TOrvidAction& Action) const {
    const auto& Params = Action.Parameters();
    if (Params.Count() == 1 && Params[0]->RttiType() && Params[0]->RttiType()->IsInstance())
      return Schema(Params[0]->RttiType());
    auto Body = std::make_unique<TObjectSchema>();
    for (const TOrvidParamDef* Param : Params) {
      if (Param->BindingMode() != TBindingMode::FromBody || !Param->Input()) continue;
      Body->Properties().Add(Param->Name(), Schema(Param->RttiType()).release());
      Body->Required().push_back(Param->Name());
    }
    return Body;
  }

  void DescribeOutput(const TOrvidAction& Action, TOperation& Operation) {
    if (Action.IsResultStream()) {
      AddResponse(Operation, "200", SuccessfulResponse, TOpenAPIUtils::NewFileSchema());
    } else if (Action.IsResultCriteria()) {
      // The rows of a criteria: a list of plain objects.
      AddResponse(Operation, "200", SuccessfulResponse, ListAnswer(Schema(Sys::TypeInfo<Sys::TList<Sys::TObject*>>())));
    } else if (Action.ReturnType() || Action.HasOutputParams()) {
      Operation.Produces().Add(JsonMediaType);
      AddResponse(Operation, "200", SuccessfulResponse, OutputSchema(Action));
    } else {
      AddResponse(Operation, "204", SuccessfulResponse, nullptr);
    }
  }

  // A single object is the result itself; otherwise the members of an action result
  // payload: "value" (or "result" beside output parameters), then each output parameter.
  [[nodiscard]] std::unique_ptr<TJsonSchema> OutputSchema(const TOrvidAction& Action) const {
    const Sys::PTypeInfo Result = Action.ReturnType();
    if (Action.IsResultSingleObject() && Result && !FModel.Explorer().IsValueList(Result)) return Schema(Result);
    auto Output = std::make_unique<TObjectSchema>();
    if (Result) Output->Properties().Add(Action.HasOutputParams() ? "result" : "value", Schema(Result).release());
    for (const TOrvidParamDef* Param : Action.Parameters())
      if (Param->Output()) Output->Properties().Add(Param->Name(), Schema(Param->RttiType()).release());
    return Output;
  }

  // ---- Entity sets ----

  void DescribeEntitySet(const TOrvidEntitySet& Set) {
    const std::string& Name = Set.Name();
    const Sys::TClass Class = FModel.GetEntityTypeClass(Set.EntityType());
    const std::string CollectionPath = "/" + FModel.EntitySetUrl(Set);

    if (TOperation* List = Operation(CollectionPath, "GET", Name, "List" + Name)) {
      for (const char* Option : {"$filter", "$orderby"})
        List->AddParameter(Option, TLocation::Query, TOpenAPIUtils::NewStringSchema(""), "", false);
      for (const char* Option : {"$top", "$skip"})
        List->AddParameter(Option, TLocation::Query, TOpenAPIUtils::NewIntegerSchema(""), "", false);
      List->AddParameter("$expand", TLocation::Query, TOpenAPIUtils::NewStringSchema(""), "", false);
      List->Produces().Add(JsonMediaType);
      AddResponse(*List, "200", SuccessfulResponse,
                  ListAnswer(Schema(TTypeToken(Sys::TypeInfo<Sys::TList<Sys::TObject*>>(), Class))));
    }
    if (TOperation* Create = Operation(CollectionPath, "POST", Name, "Create" + Name)) {
      Create->Consumes().Add(JsonMediaType);
      Create->BodyParameter(Schema(Class), "");
      Create->Produces().Add(JsonMediaType);
      AddResponse(*Create, "201", SuccessfulResponse, Schema(Class));
    }

    const std::vector<TKeyPart> Key = KeyParts(Set);
    std::string KeyPath = CollectionPath + "(";
    for (size_t I = 0; I < Key.size(); ++I) KeyPath += (I > 0 ? ", {" : "{") + Key[I].Name + "}";
    KeyPath += ")";

    if (TOperation* Retrieve = Operation(KeyPath, "GET", Name, "Retrieve" + Name)) {
      AddKeyParameters(*Retrieve, Key);
      Retrieve->Produces().Add(JsonMediaType);
      AddResponse(*Retrieve, "200", SuccessfulResponse, Schema(Class));
      AddResponse(*Retrieve, "404", "Entity not found", nullptr);
    }
    for (const auto& [Method, Id] : {std::pair{"PUT", "Update"}, std::pair{"PATCH", "Merge"}}) {
      if (TOperation* Update = Operation(KeyPath, Method, Name, Id + Name)) {
        AddKeyParameters(*Update, Key);
        Update->Consumes().Add(JsonMediaType);
        Update->BodyParameter(Schema(Class), "");
        Update->Produces().Add(JsonMediaType);
        AddResponse(*Update, "200", SuccessfulResponse, Schema(Class));
      }
    }
    if (TOperation* Delete = Operation(KeyPath, "DELETE", Name, "Delete" + Name)) {
      AddKeyParameters(*Delete, Key);
      AddResponse(*Delete, "204", SuccessfulResponse, nullptr);
    }
  }

  // The flattened key of the set's type. A key property that another entity type holds
  // (one reached through an association, or declared on a base type) is named after that
  // type: Order_Id.
  [[nodiscard]] std::vector<TKeyPart> KeyParts(const TOrvidEntitySet& Set) const {
    std::vector<TKeyPart> Parts;
    for (const TOrvidSimpleProperty* Prop : FModel.GetKeyScalarProperties(Set.EntityType())) {
      const TOrvidEntityType* Holder = Prop->EntityType();
      std::string Name = Holder && Holder != Set.EntityType() ? Holder->Name() + "_" + Prop->Name() : Prop->Name();
      Parts.push_back({std::move(Name), FModel.GetPropertyInfo(*Prop).RttiInfo().GetRealType()});
    }
    return Parts;
  }

  void AddKeyParameters(TOperation& Operation, const std::vector<TKeyPart>& Key) const {
    for (const TKeyPart& Part : Key)
      Operation.AddParameter(Part.Name, TLocation::Path, OutsideBody(Schema(Part.Type)), "", true);
  }

  const TOrvidCorvaneModel& FModel;  // borrowed
  TDocument& FDocument;              // borrowed: GetDocument's
};

}  // namespace

std::unique_ptr<OpenAPI::TDocument> TOpenApiBuilder::GetDocument() const {
  auto Document = std::make_unique<OpenAPI::TDocument>();
  TDocumentBuild(FModel, *Document).Run(FExcludeOperations, FExcludeEntities);
  return Document;
}

}  // namespace Orvid
