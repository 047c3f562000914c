// Shared by the schema tests: plain classes with members of every structured kind
// (lists, ordered dictionaries, arrays, nullables, classes that contain themselves
// directly, through a list or an array of themselves, or through a cycle), the REST model
// of the ORM sample mapping, and the schema-to-text helper.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Trelk.Collections.h"
#include "core/Trelk.Json.Writer.h"
#include "core/serialization/Trelk.Json.Converters.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/foundation/Corvane.Types.Blob.h"
#include "orm/foundation/Corvane.Types.Nullable.h"
#include "platform/Sys.Collections.h"
#include "platform/Sys.Rtti.h"
#include "platform/Sys.Streams.h"
#include "rest/model/RestJsonSample.h"
#include "rest/schema/Orvid.JSchema.Writer.h"

namespace SchemaSample {

class TLine : public Sys::TObject {
  SYS_CLASS(TLine)
 public:
  std::string FText;
  double FAmount = 0;
};

// The members the JSON framework binds: fields unless ignored, properties only with the
// property attribute, names from the attribute or else the naming strategy.
class TInvoice : public Sys::TObject {
  SYS_CLASS(TInvoice)
 public:
  std::int32_t FNumber = 0;
  std::unique_ptr<Sys::TObjectList<TLine>> FItems = std::make_unique<Sys::TObjectList<TLine>>();
  Corvane::Nullable<std::int32_t> FDueDays;
  std::string FCache;             // ignored
  TInvoice* FPrevious = nullptr;  // its own class
  [[nodiscard]] double GetTotal() const { return 0; }
  [[nodiscard]] std::string GetMemo() const { return {}; }
  void SetMemo(const std::string&) {}
  [[nodiscard]] std::int32_t GetPages() const { return 0; }  // carries no property attribute
};

// Camel case, declared on the base class only.
class TCamelBase : public Sys::TObject {
  SYS_CLASS(TCamelBase)
 public:
  std::string FFirstName;
};
class TCamelChild : public TCamelBase {
  SYS_CLASS(TCamelChild)
 public:
  std::int32_t FShoeSize = 0;
};

// Contains itself through a list, through a dynamic array, and a cycle of two classes.
class TTreeNode : public Sys::TObject {
  SYS_CLASS(TTreeNode)
 public:
  std::string FName;
  std::unique_ptr<Sys::TObjectList<TTreeNode>> FChildren = std::make_unique<Sys::TObjectList<TTreeNode>>();
};
class TArrayNode : public Sys::TObject {
  SYS_CLASS(TArrayNode)
 public:
  std::vector<TArrayNode*> FKids;
};
class TPong;
class TPing : public Sys::TObject {
  SYS_CLASS(TPing)
 public:
  TPong* FPong = nullptr;
};
class TPong : public Sys::TObject {
  SYS_CLASS(TPong)
 public:
  std::vector<TPing*> FPings;
};

// Ordered dictionaries: keyed by text (to scalars, to a class, to a record nobody
// describes), and keyed by an integer.
class TScores : public Sys::TObject, public Trelk::TOrderedDictionary<std::string, std::int32_t> {
  SYS_CLASS(TScores)
};
class TLinesByName : public Sys::TObject, public Trelk::TOrderedObjectDictionary<std::string, TLine*> {
  SYS_CLASS(TLinesByName)
};
class TNamesById : public Sys::TObject, public Trelk::TOrderedDictionary<std::int32_t, std::string> {
  SYS_CLASS(TNamesById)
};
struct TPoint {  // a record no factory answers
  int X = 0;
};
class TPointsByName : public Sys::TObject, public Trelk::TOrderedDictionary<std::string, TPoint> {
  SYS_CLASS(TPointsByName)
};
class TCatalog : public Sys::TObject {
  SYS_CLASS(TCatalog)
 public:
  TScores* FScores = nullptr;
  TLinesByName* FLines = nullptr;
};

// Members that only the registry of a REST model describes.
class TReport : public Sys::TObject {
  SYS_CLASS(TReport)
 public:
  Corvane::TBlob FData;
  Corvane::TCriteriaResult* FRow = nullptr;
  OrmSample::TCustomer* FOwner = nullptr;
};

// A class with a member no factory answers.
class TBroken : public Sys::TObject {
  SYS_CLASS(TBroken)
 public:
  std::string FName;
  TPoint FWhere;
};

inline void Register() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    using Sys::RegisterClass;
    Trelk::RegisterJsonSerializationTypes();
    Corvane::RegisterNullable<std::int32_t>();
    Corvane::RegisterBlobType();
    Corvane::RegisterCriteriaTypes();
    OrmSample::Register();
    RegisterClass<TLine>("Shapes.TLine").Field<&TLine::FText>("FText").Field<&TLine::FAmount>("FAmount");
    RegisterClass<TInvoice>("Shapes.TInvoice")
        .Field<&TInvoice::FNumber>("FNumber")
        .Field<&TInvoice::FItems>("FItems")
        .Field<&TInvoice::FDueDays>("FDueDays")
        .Field<&TInvoice::FCache>("FCache")
        .Attr<Trelk::JsonIgnoreAttribute>()
        .Field<&TInvoice::FPrevious>("FPrevious")
        .Property<&TInvoice::GetTotal>("Total")
        .Attr<Trelk::JsonPropertyAttribute>("total")
        .Property<&TInvoice::GetMemo, &TInvoice::SetMemo>("Memo")
        .Attr<Trelk::JsonPropertyAttribute>()
        .Property<&TInvoice::GetPages>("Pages");
    RegisterClass<TCamelBase>("Shapes.TCamelBase")
        .Attr<Trelk::JsonNamingStrategyAttribute>(std::make_shared<Trelk::TCamelCaseNamingStrategy>())
        .Field<&TCamelBase::FFirstName>("FFirstName");
    RegisterClass<TCamelChild, TCamelBase>("Shapes.TCamelChild").Field<&TCamelChild::FShoeSize>("FShoeSize");
    RegisterClass<TTreeNode>("Shapes.TTreeNode")
        .Field<&TTreeNode::FName>("FName")
        .Field<&TTreeNode::FChildren>("FChildren");
    RegisterClass<TArrayNode>("Shapes.TArrayNode").Field<&TArrayNode::FKids>("FKids");
    RegisterClass<TPing>("Shapes.TPing").Field<&TPing::FPong>("FPong");
    RegisterClass<TPong>("Shapes.TPong").Field<&TPong::FPings>("FPings");
    RegisterClass<TScores>("Shapes.TOrderedDictionary<System.string,System.Integer>");
    RegisterClass<TLinesByName>("Shapes.TOrderedObjectDictionary<System.string,Shapes.TLine>");
    RegisterClass<TNamesById>("Shapes.TOrderedDictionary<System.Integer,System.string>");
    Sys::RegisterRecord<TPoint>("Shapes.TPoint").Field<&TPoint::X>("X");
    RegisterClass<TPointsByName>("Shapes.TOrderedDictionary<System.string,Shapes.TPoint>");
    RegisterClass<TCatalog>("Shapes.TCatalog").Field<&TCatalog::FScores>("FScores").Field<&TCatalog::FLines>("FLines");
    RegisterClass<TReport>("Shapes.TReport")
        .Field<&TReport::FData>("FData")
        .Field<&TReport::FRow>("FRow")
        .Field<&TReport::FOwner>("FOwner");
    RegisterClass<TBroken>("Shapes.TBroken").Field<&TBroken::FName>("FName").Field<&TBroken::FWhere>("FWhere");
  });
}

inline std::string ToJson(const Orvid::TJsonSchema& Schema) {
  Sys::TStringStream Stream;
  Trelk::TJsonWriter Json(Stream);
  Orvid::TJSchemaWriter(Json).WriteSchema(Schema);
  Json.Close();
  return Stream.DataString();
}

}  // namespace SchemaSample
