// REST payloads against the same JSON written and read by hand with the core JSON writer
// and reader (direct member access), over 1,000 products of eight members:
// - writing them as one entity-set document through the collection writer;
// - reading that document back, as the body of an operation whose parameter "Value" takes
//   the list (the parameter reader, one deserializer for the whole set);
// - reading the 1,000 entity bodies a client sends to create them, each through its own
//   entity reader (one reader per request body, as the server does).
// Each pair is checked to do the same work before it is timed: the writers produce the same
// text, the readers the same products. The ratio hand / payload of each pair is the price
// of the payload layer.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Trelk.Json.Reader.h"
#include "core/Trelk.Json.Writer.h"
#include "core/Trelk.Utils.h"
#include "orm/core/Corvane.Mapping.Attributes.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "platform/Sys.DateTime.h"
#include "rest/model/Orvid.Corvane.ModelBuilder.h"
#include "rest/model/Orvid.Service.Common.h"
#include "rest/server/Orvid.Service.Internal.h"
#include "rest/server/Orvid.Payload.Json.Factory.h"

namespace {

using namespace Corvane;

// Also the count written into the document and the number of items reported per iteration, so the
// sets, the checks and the rates change together.
constexpr int EntityCount = 1000;

// Eight members of the kinds entities mostly have.
class TProduct : public Sys::TObject {
  SYS_CLASS(TProduct)
 public:
  std::int32_t FId = 0;
  std::string FCode;
  std::string FName;
  double FPrice = 0;
  std::int64_t FQuantity = 0;
  bool FActive = false;
  Sys::TDateTime FAdded;
  double FWeight = 0;

  // Compares doubles exactly, with no tolerance. Products uses prices in steps of 0.5 from 9.75
  // and weights in steps of 0.125, which binary floating point holds without rounding, so a reader
  // has no excuse for a small difference.
  [[nodiscard]] bool SameAs(const TProduct& Other) const {
    return FId == Other.FId && FCode == Other.FCode && FName == Other.FName && FPrice == Other.FPrice &&
           FQuantity == Other.FQuantity && FActive == Other.FActive && FAdded.Value == Other.FAdded.Value &&
           FWeight == Other.FWeight;
  }
};

// Takes a whole entity-set document: "Value" is the list, the count member is skipped.
class IProductService {
 public:
  virtual ~IProductService() = default;
  // Nothing here implements or calls this method; its signature is registered so that the model
  // has an action whose parameters can be read.
  virtual void Import(Sys::TObjectList<TProduct>* Value, const std::string& Source) = 0;
};

// Sets everything up on the first call, in an order that matters: the class and the interface are
// registered, the explorer is made from the registered classes, the model is constructed on that
// explorer, and BuildModel fills it. Being function statics, the explorer and the model then last
// until the program ends, and later calls return the same model.
const Orvid::TOrvidCorvaneModel& BenchModel() {
  static Corvane::TMappingExplorer Explorer = [] {
    using enum TColumnProp;
    Sys::RegisterClass<TProduct>("PayloadBench.TProduct")
        .Attr<Entity>()
        .Attr<Corvane::Model>("PayloadBench")
        .Attr<Table>("PRODUCTS")
        .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
        .Field<&TProduct::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required, NoUpdate})
        .Field<&TProduct::FCode>("FCode")
        .Attr<Column>("CODE", TColumnProps{Required}, 20)
        .Field<&TProduct::FName>("FName")
        .Attr<Column>("NAME", TColumnProps{Required}, 80)
        .Field<&TProduct::FPrice>("FPrice")
        .Attr<Column>("PRICE")
        .Field<&TProduct::FQuantity>("FQuantity")
        .Attr<Column>("QUANTITY")
        .Field<&TProduct::FActive>("FActive")
        .Attr<Column>("ACTIVE")
        .Field<&TProduct::FAdded>("FAdded")
        .Attr<Column>("ADDED")
        .Field<&TProduct::FWeight>("FWeight")
        .Attr<Column>("WEIGHT");
    // The parameter names are given as strings in the order of the C++ signature. "Value" is the
    // name ReadSetByPayload later asks for, so the two must match.
    Sys::RegisterInterface<IProductService>("PayloadBench.IProductService")
        .Attr<Corvane::Model>("PayloadBench")
        .Attr<Orvid::ServiceContractAttribute>()
        .Method<&IProductService::Import>("Import", {"Value", "Source"});
    // ClassesOf looks the classes up by model name, so the registrations above have to come first.
    return Corvane::TMappingExplorer(Corvane::TMappedClasses::ClassesOf("PayloadBench"), "PayloadBench");
  }();
  static Orvid::TOrvidCorvaneModel Instance(Explorer);
  // The static flag makes BuildModel run exactly once, on the instance already in place; its value
  // is of no interest.
  static const bool Built = [] {
    Orvid::TOrvidModelBuilder::BuildModel(Instance);
    return true;
  }();
  (void)Built;
  return Instance;
}

// One factory serves all payload calls. The checks use it before the timed loops start, so
// building the model is not measured.
Orvid::TOrvidPayloadJsonFactory& Factory() {
  static Orvid::TOrvidPayloadJsonFactory Instance(BenchModel(), "http://localhost/bench");
  return Instance;
}

Sys::TClass ProductClass() { return static_cast<Sys::TClass>(Sys::TypeInfo<TProduct>()); }

// The model drops the T of the class name. The name must exist in the model, as the result is
// dereferenced directly, and the hand writer puts the same name into "@orvid.type".
const Orvid::TOrvidEntityType& ProductType() { return *BenchModel().GetEntityType("Orvid.Default.Product"); }

const std::vector<std::unique_ptr<TProduct>>& Products() {
  static const std::vector<std::unique_ptr<TProduct>> List = [] {
    std::vector<std::unique_ptr<TProduct>> Result;
    for (int I = 0; I < EntityCount; ++I) {
      auto P = std::make_unique<TProduct>();
      P->FId = I + 1;
      P->FCode = "P-" + std::to_string(100000 + I);
      P->FName = "Product number " + std::to_string(I) + " of the catalogue";
      P->FPrice = 9.75 + I * 0.5;
      // Goes beyond 32 bits on purpose of the int64 member: index 6 gives 6000000006.
      P->FQuantity = 1000000000LL * (I % 7) + I;
      P->FActive = I % 3 != 0;
      // The remainders keep every part in range, and days stop at 28 so that the date exists in
      // each month: index 13 gives 14 February 2024, 13:13:13. Milliseconds stay 0.
      P->FAdded = Sys::EncodeDateTime(2024, 1 + I % 12, 1 + I % 28, I % 24, I % 60, I % 60, 0);
      P->FWeight = I * 0.125;
      Result.push_back(std::move(P));
    }
    return Result;
  }();
  return List;
}

// Import is the only method registered for the interface, so it is action 0; another method
// registered before it would shift the index.
const Orvid::TOrvidAction& ImportAction() { return *BenchModel().FindController("ProductService")->Actions()[0]; }

// ---- By hand ----

constexpr std::string_view ProductTypeName = "Orvid.Default.Product";

// The members as the entity writer writes them: the instance id and type first.
void WriteProductByHand(Trelk::TJsonWriter& W, const TProduct& P) {
  // The order and the form of the members are fixed by the payload writer: BM_WriteSetByPayload
  // compares the whole documents as text, so a member added to TProduct has to be added here in
  // the same place.
  W.WriteBeginObject();
  // Every product carries "1", not a running number, to match what the collection writer gives
  // each item.
  W.WriteName("$id").WriteString("1");
  W.WriteName("@orvid.type").WriteString(ProductTypeName);
  W.WriteName("Id").WriteInteger(P.FId);
  W.WriteName("Code").WriteString(P.FCode);
  W.WriteName("Name").WriteString(P.FName);
  W.WriteName("Price").WriteDouble(P.FPrice);
  W.WriteName("Quantity").WriteInteger(P.FQuantity);
  W.WriteName("Active").WriteBoolean(P.FActive);
  W.WriteName("Added").WriteString(Trelk::TTrelkUtils::DateTimeToISO(P.FAdded.Value, true));
  W.WriteName("Weight").WriteDouble(P.FWeight);
  W.WriteEndObject();
}

// Produces the reference document: the writer check compares against it, and both set readers are
// fed with it.
std::string WriteSetByHand() {
  Sys::TStringStream Stream;
  Trelk::TJsonWriter W(Stream);
  // Indentation is part of the compared text, so it has to equal the payload writer's.
  W.SetIndentLength(4);
  W.WriteBeginObject().WriteName("@orvid.count").WriteInteger(EntityCount);
  W.WriteName("value").WriteBeginArray();
  for (const auto& P : Products()) WriteProductByHand(W, *P);
  W.WriteEndArray().WriteEndObject();
  // Closed before the text is taken, so that the document is complete in the stream.
  W.Close();
  return Stream.DataString();
}

// Picks the member by name, so their order in the text does not matter, and a member that is
// absent keeps its default from TProduct. It consumes exactly one object, which lets ReadSetByHand
// call it repeatedly on the same reader inside the array.
std::unique_ptr<TProduct> ReadProductByHand(Trelk::TJsonReader& R) {
  auto P = std::make_unique<TProduct>();
  std::string Name;
  R.ReadBeginObject();
  while (R.HasNext()) {
    R.ReadName(Name);
    if (Name == "Id") {
      P->FId = R.ReadInteger();
    } else if (Name == "Code") {
      R.ReadString(P->FCode);
    } else if (Name == "Name") {
      R.ReadString(P->FName);
    } else if (Name == "Price") {
      P->FPrice = R.ReadDouble();
    } else if (Name == "Quantity") {
      // Needs the 64-bit read, as most quantities in Products do not fit into 32 bits.
      P->FQuantity = R.ReadInt64();
    } else if (Name == "Active") {
      P->FActive = R.ReadBoolean();
    } else if (Name == "Added") {
      // A malformed date ends the read with an exception; the unique_ptr then frees the
      // half-filled product.
      if (!Trelk::TTrelkUtils::TryISOToDateTime(R.ReadString(), P->FAdded.Value)) throw Sys::EConvertError("date");
    } else if (Name == "Weight") {
      P->FWeight = R.ReadDouble();
    } else {
      // Takes "$id", "@orvid.type" and unknown members. The value has to be consumed here, or the
      // next ReadName would meet it instead of a name.
      R.SkipValue();
    }
  }
  R.ReadEndObject();
  return P;
}

// Makes a new stream and reader for each body, as ReadProductByPayload does, so that this setup
// cost falls on both sides.
std::unique_ptr<TProduct> ReadBodyByHand(const std::string& Body) {
  Sys::TStringStream Stream(Body);
  Trelk::TJsonReader R(Stream);
  return ReadProductByHand(R);
}

// Skips every member except "value", which here means the count, and reads the array in one pass.
// release() hands each product over to the list, which owns it from then on.
std::unique_ptr<Sys::TObjectList<TProduct>> ReadSetByHand(const std::string& Document) {
  Sys::TStringStream Stream(Document);
  Trelk::TJsonReader R(Stream);
  auto List = std::make_unique<Sys::TObjectList<TProduct>>();
  std::string Name;
  R.ReadBeginObject();
  while (R.HasNext()) {
    R.ReadName(Name);
    if (Name != "value") {
      R.SkipValue();
      continue;
    }
    R.ReadBeginArray();
    while (R.HasNext()) List->Add(ReadProductByHand(R).release());
    R.ReadEndArray();
  }
  R.ReadEndObject();
  return List;
}

// ---- Through the payload layer ----

std::string WriteSetByPayload() {
  Sys::TStringStream Stream;
  {
    const auto Writer = Factory().CreateEntityCollectionWriter(Stream);
    // Set before Start because the count stands ahead of the array in the document.
    Writer->SetInlineCount(EntityCount);
    Writer->Start(ProductClass());
    for (const auto& P : Products()) Writer->SerializeItem(P.get());
    Writer->Finish();
  }
  // The inner block has destroyed the writer by now, so nothing can be added to the stream after
  // the text is taken.
  return Stream.DataString();
}

// CreateEntity returns a plain pointer, which the unique_ptr takes over. The cast relies on
// ProductType being the entity type mapped from TProduct.
std::unique_ptr<TProduct> ReadProductByPayload(const std::string& Body) {
  Sys::TStringStream Stream(Body);
  const auto Reader = Factory().CreateEntityReader(Stream, nullptr, nullptr);
  return std::unique_ptr<TProduct>(static_cast<TProduct*>(Reader->CreateEntity(ProductType())));
}

std::unique_ptr<Sys::TObjectList<TProduct>> ReadSetByPayload(const std::string& Document) {
  Sys::TStringStream Stream(Document);
  Orvid::TManagedObjects Managed;  // the list, which owns the products
  Orvid::TOrvidActionParams Params;
  Factory().CreateParamsReader(Stream, nullptr, &Managed)->ReadParams(ImportAction(), Params);
  // The document spells the member "value", while the parameter is fetched under its registered
  // name "Value".
  auto* List = static_cast<Sys::TObjectList<TProduct>*>(Params.GetValue("Value").AsObject());
  // The products must not be recorded beside the list, since the list already owns them: a count
  // of 1001 instead of 1 would mean two owners. The test runs inside the timed loop too, but once
  // per document, not per product.
  if (Managed.Count() != 1 || !Managed.Contains(List)) throw Sys::EListError("the list is not the one object read");
  // From here the caller owns the list and, through it, the products.
  return std::unique_ptr<Sys::TObjectList<TProduct>>(List);
}

// What a client sends to create each product: the entity writer's body of one product.
const std::vector<std::string>& Bodies() {
  // Written once through the payload writer and then shared, so both body readers parse identical
  // texts.
  static const std::vector<std::string> List = [] {
    std::vector<std::string> Result;
    for (const auto& P : Products()) {
      Sys::TStringStream Stream;
      Factory().CreateEntityWriter(Stream)->WriteEntity(P.get(), ProductClass());
      Result.push_back(Stream.DataString());
    }
    return Result;
  }();
  return List;
}

// Both readers must give back every product as it was written.
template <class Read>
bool ReadsBackEveryProduct(Read&& ReadOne) {
  // Stops at the first difference. It also makes the first calls to Bodies and Products, so their
  // construction is over before the timed loop begins.
  for (std::size_t I = 0; I < Bodies().size(); ++I)
    if (!ReadOne(Bodies()[I])->SameAs(*Products()[I])) return false;
  return true;
}

template <class Read>
bool ReadsBackTheSet(Read&& ReadSet) {
  const auto List = ReadSet(WriteSetByHand());
  // Compared first so that the loop below cannot index past the end of a short list.
  if (List->Count() != EntityCount) return false;
  for (std::int32_t I = 0; I < EntityCount; ++I)
    if (!(*List)[I]->SameAs(*Products()[static_cast<std::size_t>(I)])) return false;
  return true;
}

void BM_WriteSetByPayload(benchmark::State& State) {
  const std::string Expected = WriteSetByHand();
  // No return is needed: after SkipWithError the loop over State runs no iterations.
  if (WriteSetByPayload() != Expected) State.SkipWithError("the two writers disagree");
  for (auto _ : State) benchmark::DoNotOptimize(WriteSetByPayload());
  State.SetItemsProcessed(State.iterations() * EntityCount);
  // Both writers report bytes from the length of the same reference text, which keeps their rates
  // comparable.
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Expected.size()));
}
BENCHMARK(BM_WriteSetByPayload);

void BM_WriteSetByHand(benchmark::State& State) {
  const std::string Expected = WriteSetByHand();
  for (auto _ : State) benchmark::DoNotOptimize(WriteSetByHand());
  State.SetItemsProcessed(State.iterations() * EntityCount);
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Expected.size()));
}
BENCHMARK(BM_WriteSetByHand);

void BM_ReadSetByPayload(benchmark::State& State) {
  if (!ReadsBackTheSet(ReadSetByPayload)) State.SkipWithError("the payload reader lost data");
  const std::string Document = WriteSetByHand();
  // The returned list is destroyed within the iteration, so freeing the products is timed here and
  // in BM_ReadSetByHand alike.
  for (auto _ : State) benchmark::DoNotOptimize(ReadSetByPayload(Document));
  State.SetItemsProcessed(State.iterations() * EntityCount);
}
BENCHMARK(BM_ReadSetByPayload);

void BM_ReadSetByHand(benchmark::State& State) {
  if (!ReadsBackTheSet(ReadSetByHand)) State.SkipWithError("the hand reader lost data");
  const std::string Document = WriteSetByHand();
  for (auto _ : State) benchmark::DoNotOptimize(ReadSetByHand(Document));
  State.SetItemsProcessed(State.iterations() * EntityCount);
}
BENCHMARK(BM_ReadSetByHand);

void BM_ReadEntitiesByPayload(benchmark::State& State) {
  if (!ReadsBackEveryProduct(ReadProductByPayload)) State.SkipWithError("the payload reader lost data");
  // One iteration reads all 1,000 bodies, which is why the item count is multiplied by
  // EntityCount.
  for (auto _ : State)
    for (const std::string& Body : Bodies()) benchmark::DoNotOptimize(ReadProductByPayload(Body));
  State.SetItemsProcessed(State.iterations() * EntityCount);
}
BENCHMARK(BM_ReadEntitiesByPayload);

void BM_ReadEntitiesByHand(benchmark::State& State) {
  // The hand reader goes through the same check, since a ratio against a reader that drops members
  // would mean nothing.
  if (!ReadsBackEveryProduct(ReadBodyByHand)) State.SkipWithError("the hand reader lost data");
  for (auto _ : State)
    for (const std::string& Body : Bodies()) benchmark::DoNotOptimize(ReadBodyByHand(Body));
  State.SetItemsProcessed(State.iterations() * EntityCount);
}
BENCHMARK(BM_ReadEntitiesByHand);

}  // namespace

BENCHMARK_MAIN();
