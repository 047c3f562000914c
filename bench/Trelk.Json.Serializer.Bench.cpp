// Reflective serialization of a small object graph against the same JSON written by hand
// with TJsonWriter, and reading it back against a hand-written pull loop. The ratio of
// each pair is the price of the framework. Each side is checked once before it is timed:
// the writers give the same text, the readers the graph that was written.
#include <benchmark/benchmark.h>

#include "core/serialization/Trelk.Json.Serializer.h"
#include "platform/Sys.Collections.h"

namespace {

// TLine and TInvoice hold plain data and have no destructors of their own, so neither frees
// anything; whoever builds them must own the lines.
class TLine : public Sys::TObject {
 public:
  SYS_CLASS(TLine)
  std::string FProduct;
  std::int32_t FQty = 0;
  double FPrice = 0;
};

class TInvoice : public Sys::TObject {
 public:
  SYS_CLASS(TInvoice)
  std::int64_t FId = 0;
  std::string FCustomer;
  Sys::TList<TLine*>* FLines = nullptr;
};

void Register() {
  // The lambda runs on the first call only, because it initialises a function-local static. Later
  // calls find Done set and register nothing twice.
  static const bool Done = [] {
    Trelk::RegisterJsonSerializationTypes();
    // Fields are registered with their F prefix, while WriteByHand writes "Product", "Qty" and
    // "Price". The text check in BM_WriteReflective therefore holds only if the serializer drops
    // the F. A renamed field must be changed here, in WriteByHand and in ReadByHand.
    Sys::RegisterClass<TLine>("Bench.TLine")
        .Field<&TLine::FProduct>("FProduct")
        .Field<&TLine::FQty>("FQty")
        .Field<&TLine::FPrice>("FPrice");
    Sys::RegisterClass<TInvoice>("Bench.TInvoice")
        .Field<&TInvoice::FId>("FId")
        .Field<&TInvoice::FCustomer>("FCustomer")
        .Field<&TInvoice::FLines>("FLines");
    return true;
  }();
  (void)Done;
}

// One invoice with 100 lines, owned by the fixture.
struct TGraph {
  TGraph() {
    Register();
    Lines.reserve(100);
    for (int I = 0; I < 100; ++I) {
      Lines.push_back(std::make_unique<TLine>());
      Lines.back()->FProduct = "Product " + std::to_string(I);
      Lines.back()->FQty = I;
      // Multiples of 1.25 up to 99 * 1.25 = 123.75 are exact in binary, which lets SameInvoice
      // compare prices with != after a round trip.
      Lines.back()->FPrice = I * 1.25;
      List.Add(Lines.back().get());
    }
    Invoice.FId = 42;
    Invoice.FCustomer = "Ann";
    Invoice.FLines = &List;
  }
  // The order of these members matters: they are destroyed in reverse, so Invoice goes before the
  // List it points to, and List before the lines whose raw pointers it holds.
  std::vector<std::unique_ptr<TLine>> Lines;
  Sys::TList<TLine*> List;
  TInvoice Invoice;
};

const TGraph& Graph() {
  // Built on the first call and shared by the benchmarks. Each one calls Graph before its timed
  // loop, so neither the registration nor the building is measured.
  static const TGraph G;
  return G;
}

std::string WriteByHand(const TInvoice& Invoice) {
  Sys::TStringStream Stream;
  {
    Trelk::TJsonWriter W(Stream);
    // Objects are numbered in the order they are written: the invoice gets "1" and the 100 lines
    // get "2" to "101". The array takes no number.
    int Id = 1;
    W.WriteBeginObject().WriteName("$id").WriteString(std::to_string(Id++));
    W.WriteName("Id").WriteInteger(Invoice.FId).WriteName("Customer").WriteString(Invoice.FCustomer);
    W.WriteName("Lines").WriteBeginArray();
    for (TLine* Line : *Invoice.FLines) {
      W.WriteBeginObject().WriteName("$id").WriteString(std::to_string(Id++));
      W.WriteName("Product").WriteString(Line->FProduct).WriteName("Qty").WriteInteger(Line->FQty);
      W.WriteName("Price").WriteDouble(Line->FPrice).WriteEndObject();
    }
    W.WriteEndArray().WriteEndObject();
    // The writer is closed and destroyed before the stream's text is taken, so nothing it might
    // still hold is missing from the result.
    W.Close();
  }
  return Stream.DataString();
}

void BM_WriteReflective(benchmark::State& State) {
  const TGraph& G = Graph();
  // One serializer serves the check and every iteration, so its construction is not timed.
  Trelk::TJsonSerializer Serializer;
  // SkipWithError before the loop makes the loop run zero times and reports the benchmark as
  // failed, so no time is given for writers that differ.
  if (Serializer.Write(Sys::TValue::From(&G.Invoice)) != WriteByHand(G.Invoice))
    State.SkipWithError("the two writers disagree");
  for (auto _ : State) benchmark::DoNotOptimize(Serializer.Write(Sys::TValue::From(&G.Invoice)));
}
BENCHMARK(BM_WriteReflective);

void BM_WriteByHand(benchmark::State& State) {
  const TGraph& G = Graph();
  for (auto _ : State) benchmark::DoNotOptimize(WriteByHand(G.Invoice));
}
BENCHMARK(BM_WriteByHand);

// True when Read holds what Expected holds.
bool SameInvoice(const TInvoice* Read, const TInvoice& Expected) {
  // The null tests come before the members they guard, since || stops at the first true operand.
  // Equal counts are established here so that the loop below can index both lists with I.
  // Expected.FLines is not tested and must be set.
  if (Read == nullptr || Read->FId != Expected.FId || Read->FCustomer != Expected.FCustomer ||
      Read->FLines == nullptr || Read->FLines->Count() != Expected.FLines->Count())
    return false;
  for (std::int32_t I = 0; I < Expected.FLines->Count(); ++I) {
    const TLine& A = *(*Read->FLines)[I];
    const TLine& B = *(*Expected.FLines)[I];
    if (A.FProduct != B.FProduct || A.FQty != B.FQty || A.FPrice != B.FPrice) return false;
  }
  return true;
}

void BM_ReadReflective(benchmark::State& State) {
  // Both readers get the hand-written text, so they parse identical input, and producing it stays
  // outside the timing.
  const std::string Text = WriteByHand(Graph().Invoice);
  {
    Trelk::TJsonDeserializer Deserializer;
    const Sys::TValue Read = Deserializer.Read(Text, Trelk::TTypeToken::Of<TInvoice>());
    // A null object or one of another class becomes nullptr in the cast, which SameInvoice reports
    // as a mismatch. The comparison has to stay in this block because the graph is freed with
    // Deserializer.
    if (!SameInvoice(dynamic_cast<const TInvoice*>(Read.AsObject()), Graph().Invoice))
      State.SkipWithError("the reflective reader lost data");
  }
  for (auto _ : State) {
    // Building the deserializer and freeing its graph are part of each timed iteration.
    // BM_ReadByHand likewise creates and destroys its invoice and list inside its loop.
    Trelk::TJsonDeserializer Deserializer;  // frees the graph it read
    benchmark::DoNotOptimize(Deserializer.Read(Text, Trelk::TTypeToken::Of<TInvoice>()));
  }
}
BENCHMARK(BM_ReadReflective);

// Reads Text into Invoice, whose lines Lines owns.
void ReadByHand(const std::string& Text, TInvoice& Invoice, Sys::TObjectList<TLine>& Lines) {
  Sys::TStringStream Stream(Text);
  Trelk::TJsonReader R(Stream);
  R.ReadBeginObject();
  while (R.HasNext()) {
    // Members are matched by name, so their order in the text does not matter.
    const std::string Name = R.ReadName();
    if (Name == "Id") {
      Invoice.FId = R.ReadInt64();
    } else if (Name == "Customer") {
      Invoice.FCustomer = R.ReadString();
    } else if (Name == "Lines") {
      R.ReadBeginArray();
      while (R.HasNext()) {
        auto* Line = new TLine;
        // The list takes the line before any of its members are read, so an exception from the
        // reader below cannot leak it.
        Lines.Add(Line);
        R.ReadBeginObject();
        while (R.HasNext()) {
          const std::string Member = R.ReadName();
          if (Member == "Product")
            Line->FProduct = R.ReadString();
          else if (Member == "Qty")
            Line->FQty = R.ReadInteger();
          else if (Member == "Price")
            Line->FPrice = R.ReadDouble();
          else
            R.SkipValue();
        }
        R.ReadEndObject();
      }
      R.ReadEndArray();
    } else {
      // "$id" ends up here, and in the matching branch for lines. Its value must still be
      // consumed, or the reader would not be at a name when ReadName is next called.
      R.SkipValue();
    }
  }
  R.ReadEndObject();
}

void BM_ReadByHand(benchmark::State& State) {
  const std::string Text = WriteByHand(Graph().Invoice);
  {
    TInvoice Invoice;
    Sys::TObjectList<TLine> Lines;
    ReadByHand(Text, Invoice, Lines);
    // ReadByHand leaves FLines alone, so the list is attached just for the comparison.
    Invoice.FLines = &Lines;
    if (!SameInvoice(&Invoice, Graph().Invoice)) State.SkipWithError("the hand reader lost data");
    // Lines is declared after Invoice and so is destroyed first; the pointer is cleared while the
    // list still exists.
    Invoice.FLines = nullptr;
  }
  for (auto _ : State) {
    TInvoice Invoice;
    Sys::TObjectList<TLine> Lines;
    ReadByHand(Text, Invoice, Lines);
    benchmark::DoNotOptimize(Lines.Count());
  }
}
BENCHMARK(BM_ReadByHand);

}  // namespace

BENCHMARK_MAIN();
