// libFuzzer target: any bytes as the body of a request through the JSON payload readers over
// the sample model (entities, operation parameters) must end in a value read or in a REST
// error of status 400, with every object made recorded for the caller to free; any bytes
// through the error reader must end in a code and message or in the JSON reader's error.
// Never a crash, a sanitizer report, a leak or another exception.
//
// The first byte picks the reader (and how to read), the second the entity type or the
// operation; the rest is the body.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "rest/server/Orvid.Service.Internal.h"
#include "rest/server/Orvid.Payload.Json.Factory.h"
#include "rest/server/PayloadSample.h"

namespace {

using namespace Orvid;

// Resolves a reference link to one entity per set, kept for the whole run; list links
// resolve to nothing. Checks every link against the model first, as a server solver does.
class TSampleSolver final : public IJsonReferenceSolver {
 public:
  Sys::TObject* SolveReference(const std::string& Link, const Corvane::TRttiOptimization& Member,
                               std::int32_t) override {
    if (Member.GetSurroundedClass() != nullptr) return nullptr;
    const TOrvidEntityLink Target = ParseReferenceLink(PayloadSample::Model(), Link, Member.GetMemberClass());
    if (Target.Clazz == PayloadSample::ClassOf<PayloadSample::TCountry>()) return &FCountry;
    if (Target.Clazz->InheritsFrom(PayloadSample::ClassOf<PayloadSample::TCustomer>())) return &FCustomer;
    return nullptr;
  }
  Sys::TBytes SolveBlob(const std::string&, const Corvane::TRttiOptimization&) override { return {1, 2}; }

 private:
  PayloadSample::TCountry FCountry;
  PayloadSample::TCustomer FCustomer;
};

const char* const TypeNames[] = {"Customer",  "VipCustomer", "Country", "ShopOrder",
                                 "OrderItem", "OnlineOrder", "Stock"};
const char* const ActionNames[] = {"Add", "Twice", "Rename", "FindCustomer", "Split", "Measure", "Ping", "Scale"};

// Only the readers' client errors may escape a read.
template <class F>
void ExpectClientError(F&& Read) {
  try {
    Read();
  } catch (const EOrvidHttpException& E) {
    if (E.StatusCode() != 400) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static TOrvidPayloadJsonFactory Factory(PayloadSample::Model(), "http://localhost/shop");
  static const auto Solver = std::make_shared<TSampleSolver>();
  if (Size < 2) return 0;
  const unsigned Mode = Data[0] % 4;
  const unsigned Pick = Data[1];
  Sys::TBytesStream Body(Sys::TBytes(Data + 2, Data + Size));
  TManagedObjects Managed;
  try {
    switch (Mode) {
      case 0:
      case 1: {
        const TOrvidEntityType& Type = PayloadSample::Type(TypeNames[Pick % std::size(TypeNames)]);
        const auto Reader = Factory.CreateEntityReader(Body, Solver, &Managed);
        if (Pick & 0x80) Reader->SetUnknownMemberHandling(Trelk::TUnknownMemberHandling::Ignore);
        if (Mode == 0) {
          ExpectClientError([&] { (void)Reader->CreateEntity(Type); });
        } else {
          std::unique_ptr<Sys::TObject> Target(PayloadSample::Model().GetEntityTypeClass(&Type)->CreateInstance());
          ExpectClientError([&] { Reader->ReadEntity(Target.get()); });
          // Objects read into the target and not owned by it are the managed ones: free them
          // before the target, whose members may point at them.
          for (Sys::TObject* Obj : Managed) delete Obj;
          Managed.Clear();
        }
        break;
      }
      case 2: {
        const TOrvidAction& Action = PayloadSample::Action(ActionNames[Pick % std::size(ActionNames)]);
        const auto Reader = Factory.CreateParamsReader(Body, Solver, &Managed);
        Orvid::TOrvidActionParams Params;
        ExpectClientError([&] { Reader->ReadParams(Action, Params); });
        break;
      }
      default: {
        std::string Code, Message;
        try {
          Factory.CreateErrorReader(Body)->ReadError(Code, Message);
        } catch (const Sys::Exception& E) {
          if (E.Is<Sys::EAssertionFailed>()) std::abort();
        }
        break;
      }
    }
  } catch (...) {
    std::abort();  // anything but a client error is a fault
  }
  for (Sys::TObject* Obj : Managed) delete Obj;
  return 0;
}
