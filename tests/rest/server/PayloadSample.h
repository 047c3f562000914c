// Shared by the payload tests: the REST model of the ORM sample mapping (customers, orders
// with items, countries, stock) with one service contract beside it, built once by the
// model builder; and a reference solver that finds linked entities
// through an object manager on a real database.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orm/core/Corvane.ObjectManager.h"
#include "orm/core/OrmSampleModel.h"
#include "rest/model/Orvid.Corvane.ModelBuilder.h"
#include "rest/model/Orvid.Json.Solver.h"
#include "rest/model/Orvid.Service.Common.h"

namespace PayloadSample {

using namespace OrmSample;

// Operations of every shape the readers and writers tell apart.
class IShopService {
 public:
  virtual ~IShopService() = default;
  virtual std::int32_t Add(std::int32_t A, std::int32_t B) = 0;   // two scalars, a function
  virtual std::int32_t Twice(std::int32_t N) = 0;                 // one scalar
  virtual void Rename(TCustomer* Customer) = 0;                   // one entity: the whole body
  virtual TCustomer* FindCustomer(std::int32_t Id) = 0;           // GET: parameters from the URL
  virtual Sys::TObjectList<TCustomer>* Customers() = 0;           // a list of entities, bare
  virtual Sys::TList<std::string>* Tags() = 0;                    // a list of values, wrapped
  virtual bool Split(const std::string& Text, std::string& Head,  // a function with outputs
                     std::int32_t& Count) = 0;
  virtual void Measure(const std::string& Text, std::int32_t& Length) = 0;  // a procedure with one
  virtual void Ping() = 0;                                                  // a procedure without any
  virtual double Scale(double Factor, Sys::TDateTime At, Sys::TGUID Key, bool Exact, std::int64_t Big, Sys::TBytes Data,
                       TOrderStatus Status) = 0;  // one parameter per primitive kind
};

inline void RegisterContracts() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    OrmSample::Register();
    Sys::RegisterInterface<IShopService>("Tests.Payload.IShopService")
        .Attr<Corvane::Model>("Payloads")
        .Attr<Orvid::ServiceContractAttribute>()
        .Method<&IShopService::Add>("Add", {"A", "B"})
        .Method<&IShopService::Twice>("Twice", {"N"})
        .Method<&IShopService::Rename>("Rename", {"Customer"})
        .Method<&IShopService::FindCustomer>("FindCustomer", {"Id"})
        .Attr<Orvid::HttpGetAttribute>()
        .Method<&IShopService::Customers>("Customers")
        .Method<&IShopService::Tags>("Tags")
        .Method<&IShopService::Split>("Split", {"Text", Sys::Out("Head"), "Count"})
        .Method<&IShopService::Measure>("Measure", {"Text", Sys::Out("Length")})
        .Method<&IShopService::Ping>("Ping")
        .Method<&IShopService::Scale>("Scale", {"Factor", "At", "Key", "Exact", "Big", "Data", "Status"});
  });
}

// The sample classes under a model of their own, so that the contract joins them.
inline Corvane::TMappingExplorer& Explorer() {
  static Corvane::TMappingExplorer Instance = [] {
    RegisterContracts();
    return Corvane::TMappingExplorer(Corvane::TMappedClasses::ClassesOf("OrmSample"), "Payloads");
  }();
  return Instance;
}

// Built on first use; read-only afterwards.
inline const Orvid::TOrvidCorvaneModel& Model() {
  static Orvid::TOrvidCorvaneModel Instance(Explorer());
  static std::once_flag Once;
  std::call_once(Once, [] { Orvid::TOrvidModelBuilder::BuildModel(Instance); });
  return Instance;
}

inline const Orvid::TOrvidEntityType& Type(std::string_view Name) {
  return *Model().GetEntityType("Orvid.Default." + std::string(Name));
}

inline const Orvid::TOrvidAction& Action(std::string_view Name) {
  const Orvid::TOrvidController* Controller = Model().FindController("ShopService");
  for (const Orvid::TOrvidAction* A : Controller->Actions())
    if (A->Name() == Name) return *A;
  throw Sys::EListError("no action " + std::string(Name));
}

// Resolves reference links to entities the object manager finds (nullptr when it finds
// none); association links of lists resolve to nothing. Counts what it was asked.
class TManagerSolver final : public Orvid::IJsonReferenceSolver {
 public:
  explicit TManagerSolver(Corvane::TObjectManager& AManager) : FManager(AManager) {}
  std::int32_t Calls = 0;

  Sys::TObject* SolveReference(const std::string& Link, const Corvane::TRttiOptimization& Member,
                               std::int32_t) override {
    ++Calls;
    if (Member.GetSurroundedClass() != nullptr) return nullptr;
    const Orvid::TOrvidEntityLink Target = Orvid::ParseReferenceLink(Model(), Link, Member.GetMemberClass());
    return FManager.Find(Target.Clazz, Target.Id);
  }
  Sys::TBytes SolveBlob(const std::string&, const Corvane::TRttiOptimization&) override { return {}; }

 private:
  Corvane::TObjectManager& FManager;
};

}  // namespace PayloadSample
