// The object manager: the ORM's entry point that runs criteria queries over its mapping.
// This is the part the criteria API calls (list and open a root criteria, reach the
// mapping explorer); persistence operations and the select performer come with it.
#pragma once

#include <memory>
#include <vector>

#include "orm/core/Corvane.Mapping.Explorer.h"
#include "platform/Sys.Value.h"

namespace Corvane {

class TCriteria;
class ICriteriaCursor;

// Borrows its mapping explorer. Used by one thread at a time. It never destroys a
// criteria it runs: the caller owns it (AutoDestroy only says whether it runs once).
class TObjectManager {
 public:
  explicit TObjectManager(TMappingExplorer& AExplorer) noexcept : FExplorer(&AExplorer) {}
  virtual ~TObjectManager() = default;
  TObjectManager(const TObjectManager&) = delete;
  TObjectManager& operator=(const TObjectManager&) = delete;

  [[nodiscard]] TMappingExplorer& Explorer() const noexcept { return *FExplorer; }

  // Runs the root criteria and appends every result: entities (owned by this manager;
  // each once when the root asks for duplicate removal), or for a projection query new
  // TCriteriaResult rows that the caller owns.
  virtual void List(TCriteria& Criteria, std::vector<Sys::TObject*>& Results) = 0;
  // A cursor over the results of the root criteria, one select of its own.
  [[nodiscard]] virtual std::shared_ptr<ICriteriaCursor> Open(TCriteria& Criteria, bool AutoDestroy) = 0;

 private:
  TMappingExplorer* FExplorer;  // borrowed
};

}  // namespace Corvane
