// The events of a REST server module: before an entity is inserted, modified or deleted,
// when one is read, and when an entity set query is about to run. Applications subscribe
// procedures to them instead of deriving a request handler; the handler creates one
// argument object per notification. When each event fires is the handler's business
// (Orvid.Server.Module).
#pragma once

#include <memory>

#include "orm/foundation/Corvane.Events.Manager.h"
#include "platform/Sys.Rtti.h"

namespace Corvane {
class TCriteria;
}

namespace Orvid {

class TOrvidBaseRequestHandler;

// Made by the handler for one notification and freed right after it; borrows the handler.
class TOrvidModuleArgs {
 public:
  explicit TOrvidModuleArgs(TOrvidBaseRequestHandler& AHandler) noexcept : FHandler(AHandler) {}
  TOrvidModuleArgs(const TOrvidModuleArgs&) = delete;
  TOrvidModuleArgs& operator=(const TOrvidModuleArgs&) = delete;
  virtual ~TOrvidModuleArgs() = default;

  [[nodiscard]] TOrvidBaseRequestHandler& Handler() const noexcept { return FHandler; }

 private:
  TOrvidBaseRequestHandler& FHandler;
};

// An entity of the request; borrowed (the object manager or the request owns it). A
// listener may change it, or raise to refuse the operation.
class TOrvidEntityArgs : public TOrvidModuleArgs {
 public:
  TOrvidEntityArgs(TOrvidBaseRequestHandler& AHandler, Sys::TObject* AEntity) noexcept
      : TOrvidModuleArgs(AHandler), FEntity(AEntity) {}
  [[nodiscard]] Sys::TObject* Entity() const noexcept { return FEntity; }

 private:
  Sys::TObject* FEntity;
};

class TEntityInsertingArgs final : public TOrvidEntityArgs {
 public:
  using TOrvidEntityArgs::TOrvidEntityArgs;
};

class TEntityModifyingArgs final : public TOrvidEntityArgs {
 public:
  using TOrvidEntityArgs::TOrvidEntityArgs;
};

class TEntityDeletingArgs final : public TOrvidEntityArgs {
 public:
  using TOrvidEntityArgs::TOrvidEntityArgs;
};

class TEntityGetArgs final : public TOrvidEntityArgs {
 public:
  using TOrvidEntityArgs::TOrvidEntityArgs;
};

// The criteria of an entity set query, after the query options were applied and before it
// runs; a listener may add conditions or orders (they restrict the inline count as well).
class TEntityListArgs final : public TOrvidModuleArgs {
 public:
  TEntityListArgs(TOrvidBaseRequestHandler& AHandler, Corvane::TCriteria& ACriteria) noexcept
      : TOrvidModuleArgs(AHandler), FCriteria(ACriteria) {}
  [[nodiscard]] Corvane::TCriteria& Criteria() const noexcept { return FCriteria; }

 private:
  Corvane::TCriteria& FCriteria;
};

template <class TArgs>
using TOrvidModuleEvent = Corvane::TEvent<Corvane::TProc<TArgs>>;

// Owned by the server module. Listeners are subscribed before the module serves; raising
// reads a copy of the listener list, on the request's thread.
class TOrvidModuleEvents {
 public:
  [[nodiscard]] TOrvidModuleEvent<TEntityInsertingArgs>& OnEntityInserting() noexcept { return FOnEntityInserting; }
  [[nodiscard]] TOrvidModuleEvent<TEntityModifyingArgs>& OnEntityModifying() noexcept { return FOnEntityModifying; }
  [[nodiscard]] TOrvidModuleEvent<TEntityDeletingArgs>& OnEntityDeleting() noexcept { return FOnEntityDeleting; }
  [[nodiscard]] TOrvidModuleEvent<TEntityGetArgs>& OnEntityGet() noexcept { return FOnEntityGet; }
  [[nodiscard]] TOrvidModuleEvent<TEntityListArgs>& OnEntityList() noexcept { return FOnEntityList; }

 private:
  TOrvidModuleEvent<TEntityInsertingArgs> FOnEntityInserting;
  TOrvidModuleEvent<TEntityModifyingArgs> FOnEntityModifying;
  TOrvidModuleEvent<TEntityDeletingArgs> FOnEntityDeleting;
  TOrvidModuleEvent<TEntityGetArgs> FOnEntityGet;
  TOrvidModuleEvent<TEntityListArgs> FOnEntityList;
};

// Raises Event: nothing at all (no argument object) without listeners; otherwise one
// argument object made from Args is handed to every listener of a copy of the list, in
// subscription order. A listener that raises stops the rest; the arguments go either way.
template <class TArgs, class... A>
void Notify(const TOrvidModuleEvent<TArgs>& Event, A&&... Args) {
  if (!Event.HasListeners()) return;
  TArgs Arguments(std::forward<A>(Args)...);
  for (const Corvane::TProc<TArgs>& Listener : Event.Listeners()) (*Listener)(Arguments);
}

}  // namespace Orvid
