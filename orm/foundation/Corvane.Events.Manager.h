// Persistence events: the argument object of each announcement, the multicast event
// TEvent and the hub TManagerEvents of one model's nine events. Raising them is the
// object manager's work; this unit holds no firing code.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/foundation/Corvane.Types.MasterObjectValue.h"
#include "platform/Sys.Variant.h"

namespace Sys {
class TObject;
}

namespace Corvane {

class TObjectManager;

// Column name -> database value, as the object manager compares old and new states.
using TColumnValues = std::map<std::string, Sys::Variant>;

// Argument objects borrow everything they refer to; the raiser owns them and the argument.
class TManagerArgs {
 public:
  explicit TManagerArgs(TObjectManager* AManager) : FManager(AManager) {}
  virtual ~TManagerArgs() = default;
  [[nodiscard]] TObjectManager* Manager() const noexcept { return FManager; }

 private:
  TObjectManager* FManager;  // the object manager that raises the event
};

class TInsertingArgs : public TManagerArgs {
 public:
  TInsertingArgs(TObjectManager* AManager, Sys::TObject* AEntity, TMasterObjectValue AMaster)
      : TManagerArgs(AManager), FEntity(AEntity), FMaster(std::move(AMaster)) {}
  [[nodiscard]] Sys::TObject* Entity() const noexcept { return FEntity; }
  [[nodiscard]] const TMasterObjectValue& Master() const noexcept { return FMaster; }

 private:
  Sys::TObject* FEntity;
  TMasterObjectValue FMaster;  // a copy of the value passed in
};

class TInsertedArgs : public TInsertingArgs {
 public:
  using TInsertingArgs::TInsertingArgs;
};

class TUpdatedArgs : public TManagerArgs {
 public:
  TUpdatedArgs(TObjectManager* AManager, Sys::TObject* AEntity, const TColumnValues* AOldColumnValues,
               const TColumnValues* ANewColumnValues, std::vector<std::string>* AChangedColumnNames)
      : TManagerArgs(AManager),
        FEntity(AEntity),
        FOldColumnValues(AOldColumnValues),
        FNewColumnValues(ANewColumnValues),
        FChangedColumnNames(AChangedColumnNames) {}
  [[nodiscard]] Sys::TObject* Entity() const noexcept { return FEntity; }
  [[nodiscard]] const TColumnValues* OldColumnValues() const noexcept { return FOldColumnValues; }
  [[nodiscard]] const TColumnValues* NewColumnValues() const noexcept { return FNewColumnValues; }
  [[nodiscard]] std::vector<std::string>* ChangedColumnNames() const noexcept { return FChangedColumnNames; }
  // A listener may point the changed names elsewhere; it keeps that list alive until the
  // raise returns, and the object manager reads it back.
  void SetChangedColumnNames(std::vector<std::string>* Value) noexcept { FChangedColumnNames = Value; }

 private:
  Sys::TObject* FEntity;
  const TColumnValues* FOldColumnValues;
  const TColumnValues* FNewColumnValues;
  std::vector<std::string>* FChangedColumnNames;  // null when the raiser has none
};

class TUpdatingArgs : public TUpdatedArgs {
 public:
  using TUpdatedArgs::TUpdatedArgs;
  [[nodiscard]] bool RecalculateState() const noexcept { return FRecalculateState; }
  void SetRecalculateState(bool Value) noexcept { FRecalculateState = Value; }

 private:
  bool FRecalculateState = false;  // a listener asks the manager to compare states again
};

class TDeletingArgs : public TManagerArgs {
 public:
  TDeletingArgs(TObjectManager* AManager, Sys::TObject* AEntity) : TManagerArgs(AManager), FEntity(AEntity) {}
  [[nodiscard]] Sys::TObject* Entity() const noexcept { return FEntity; }

 private:
  Sys::TObject* FEntity;
};

class TDeletedArgs : public TDeletingArgs {
 public:
  using TDeletingArgs::TDeletingArgs;
};

class TCollectionItemArgs : public TManagerArgs {
 public:
  TCollectionItemArgs(TObjectManager* AManager, Sys::TObject* AParent, Sys::TObject* AItem, std::string AMemberName)
      : TManagerArgs(AManager), FParent(AParent), FItem(AItem), FMemberName(std::move(AMemberName)) {}
  [[nodiscard]] Sys::TObject* Parent() const noexcept { return FParent; }  // owner of the collection, or null
  [[nodiscard]] Sys::TObject* Item() const noexcept { return FItem; }
  [[nodiscard]] const std::string& MemberName() const noexcept { return FMemberName; }

 private:
  Sys::TObject* FParent;
  Sys::TObject* FItem;
  std::string FMemberName;  // the collection member of Parent
};

class TCollectionItemAddedArgs : public TCollectionItemArgs {
 public:
  using TCollectionItemArgs::TCollectionItemArgs;
};

class TCollectionItemRemovedArgs : public TCollectionItemArgs {
 public:
  using TCollectionItemArgs::TCollectionItemArgs;
};

class TSQLExecutingArgs : public TManagerArgs {
 public:
  TSQLExecutingArgs(TObjectManager* AManager, std::string ASQL, const TDBParams* AParams)
      : TManagerArgs(AManager), FSQL(std::move(ASQL)), FParams(AParams) {}
  [[nodiscard]] const std::string& SQL() const noexcept { return FSQL; }
  [[nodiscard]] const TDBParams* Params() const noexcept { return FParams; }

 private:
  std::string FSQL;
  const TDBParams* FParams;
};

// A listener: a shared callable whose identity is the shared object, not its code.
template <class TArgs>
using TProc = std::shared_ptr<const std::function<void(TArgs&)>>;

template <class TArgs, class F>
[[nodiscard]] TProc<TArgs> MakeProc(F&& Fn) {
  return std::make_shared<const std::function<void(TArgs&)>>(std::forward<F>(Fn));
}

// A multicast event: listeners in subscription order, duplicates allowed. Not
// synchronised: callers keep changes and raisings of one event apart.
template <class P>
class TEvent {
 public:
  void Subscribe(P Listener) { FListeners.push_back(std::move(Listener)); }
  // Removes the latest occurrence of Listener; nothing when it is not subscribed.
  void Unsubscribe(const P& Listener) {
    const auto Found = std::find(FListeners.rbegin(), FListeners.rend(), Listener);
    if (Found != FListeners.rend()) FListeners.erase(std::next(Found).base());
  }
  // A copy: later changes do not disturb a raising in progress.
  [[nodiscard]] std::vector<P> Listeners() const { return FListeners; }
  [[nodiscard]] bool HasListeners() const noexcept { return !FListeners.empty(); }

 private:
  std::vector<P> FListeners;
};

// The events of one model, reached through the mapping explorer.
class TManagerEvents {
 public:
  [[nodiscard]] TEvent<TProc<TInsertingArgs>>& OnInserting() noexcept { return FOnInserting; }
  [[nodiscard]] TEvent<TProc<TInsertedArgs>>& OnInserted() noexcept { return FOnInserted; }
  [[nodiscard]] TEvent<TProc<TUpdatingArgs>>& OnUpdating() noexcept { return FOnUpdating; }
  [[nodiscard]] TEvent<TProc<TUpdatedArgs>>& OnUpdated() noexcept { return FOnUpdated; }
  [[nodiscard]] TEvent<TProc<TDeletingArgs>>& OnDeleting() noexcept { return FOnDeleting; }
  [[nodiscard]] TEvent<TProc<TDeletedArgs>>& OnDeleted() noexcept { return FOnDeleted; }
  [[nodiscard]] TEvent<TProc<TCollectionItemAddedArgs>>& OnCollectionItemAdded() noexcept {
    return FOnCollectionItemAdded;
  }
  [[nodiscard]] TEvent<TProc<TCollectionItemRemovedArgs>>& OnCollectionItemRemoved() noexcept {
    return FOnCollectionItemRemoved;
  }
  [[nodiscard]] TEvent<TProc<TSQLExecutingArgs>>& OnSQLExecuting() noexcept { return FOnSQLExecuting; }
  // Replaces every listener of the SQL event; the other events are only subscribed to.
  void SetOnSQLExecuting(TEvent<TProc<TSQLExecutingArgs>> Value) { FOnSQLExecuting = std::move(Value); }

 private:
  TEvent<TProc<TInsertingArgs>> FOnInserting;
  TEvent<TProc<TInsertedArgs>> FOnInserted;
  TEvent<TProc<TUpdatingArgs>> FOnUpdating;
  TEvent<TProc<TUpdatedArgs>> FOnUpdated;
  TEvent<TProc<TDeletedArgs>> FOnDeleted;
  TEvent<TProc<TCollectionItemAddedArgs>> FOnCollectionItemAdded;
  TEvent<TProc<TCollectionItemRemovedArgs>> FOnCollectionItemRemoved;
  TEvent<TProc<TSQLExecutingArgs>> FOnSQLExecuting;
  TEvent<TProc<TDeletingArgs>> FOnDeleting;
};

}  // namespace Corvane
