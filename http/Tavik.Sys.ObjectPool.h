// A generic pool of a fixed number of reusable objects with a bounded wait for a free one,
// and the reference-counted interface wrapper whose last release hands its object back to
// the pool. What the pooled objects are (database connections, ...) is the user's business.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Rtti.h"
#include "platform/Sys.Threads.h"

namespace Tavik {

// No object became free within the pool's acquire time-out.
SYS_DECLARE_EXCEPTION_MSG(EObjectPoolException, Sys::Exception, "Cannot retrieve object from object pool.");

// The operations every object pool offers, whatever it pools. Thread-safe.
class TCustomObjectPool {
 public:
  TCustomObjectPool() = default;
  TCustomObjectPool(const TCustomObjectPool&) = delete;
  TCustomObjectPool& operator=(const TCustomObjectPool&) = delete;
  virtual ~TCustomObjectPool() = default;

  // How long an acquire waits for a free object, in milliseconds.
  [[nodiscard]] std::uint32_t AcquireTimeout() const noexcept { return FAcquireTimeoutMs.load(); }
  void SetAcquireTimeout(std::uint32_t ValueMs) noexcept { FAcquireTimeoutMs.store(ValueMs); }

  // A free object, borrowed until ReleaseObject; EObjectPoolException after the time-out.
  [[nodiscard]] virtual Sys::TObject* AcquireObject() = 0;
  virtual void ReleaseObject(Sys::TObject* Item) = 0;
  // Marks Item as used now, so that CleanUp sees it active.
  virtual void TouchObject(Sys::TObject* Item) = 0;
  // The lock that guards the slots (recursive).
  [[nodiscard]] virtual Sys::TCriticalSection& CriticalSection() = 0;
  // Frees the objects idle for longer than InactivityTimeoutSec seconds (0: every idle one).
  virtual void CleanUp(std::int32_t InactivityTimeoutSec) = 0;

 private:
  std::atomic<std::uint32_t> FAcquireTimeoutMs = 0;
};

// Makes and frees the pooled objects. Shared by the pool that uses it.
template <class T>
class TPoolItemFactory {
 public:
  virtual ~TPoolItemFactory() = default;
  [[nodiscard]] virtual std::unique_ptr<T> CreateItem() = 0;
  // Frees Item.
  virtual void DestroyItem(std::unique_ptr<T> Item) { Item.reset(); }
  // Whether an object may be handed out again: asked when it is given back and again
  // before an idle one is handed out (a connection whose server went away meanwhile). The
  // pool destroys one that may not and fills its slot anew. Asked without the pool's lock;
  // it must not wait long.
  [[nodiscard]] virtual bool CanReuse(const T&) { return true; }
};

// A factory made of functions: Create makes an object; Destroy, when given, frees one
// (otherwise it is simply deleted); CanReuse, when given, judges an object given back.
template <class T>
class TPoolItemAnonymousFactory final : public TPoolItemFactory<T> {
 public:
  using TCreateFunc = std::function<std::unique_ptr<T>()>;
  using TDestroyFunc = std::function<void(std::unique_ptr<T>)>;
  using TCanReuseFunc = std::function<bool(const T&)>;

  explicit TPoolItemAnonymousFactory(TCreateFunc ACreate, TDestroyFunc ADestroy = {}, TCanReuseFunc ACanReuse = {})
      : FCreate(std::move(ACreate)), FDestroy(std::move(ADestroy)), FCanReuse(std::move(ACanReuse)) {}

  [[nodiscard]] std::unique_ptr<T> CreateItem() override { return FCreate(); }
  void DestroyItem(std::unique_ptr<T> Item) override {
    if (FDestroy) FDestroy(std::move(Item));
  }
  [[nodiscard]] bool CanReuse(const T& Item) override { return !FCanReuse || FCanReuse(Item); }

 private:
  TCreateFunc FCreate;
  TDestroyFunc FDestroy;
  TCanReuseFunc FCanReuse;
};

// One slot's occupant: the object, whether it is handed out, and when it was last used.
// While an acquire checks its object or makes one for it (without the pool's lock), the
// occupant is pending: in use, and its object may be missing.
template <class T>
class TPoolItem {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TPoolItem(std::unique_ptr<T> AItem) : FItem(std::move(AItem)) { Touch(); }

  [[nodiscard]] T* Item() const noexcept { return FItem.get(); }
  [[nodiscard]] std::unique_ptr<T> TakeItem() noexcept { return std::move(FItem); }
  void SetItem(std::unique_ptr<T> AItem) noexcept { FItem = std::move(AItem); }
  [[nodiscard]] bool Pending() const noexcept { return FPending; }
  void SetPending(bool Value) noexcept { FPending = Value; }
  [[nodiscard]] bool InUse() const noexcept { return FInUse; }
  void SetInUse(bool Value) noexcept {
    FInUse = Value;
    Touch();
  }
  void Touch() noexcept { FLastAccess = TClock::now(); }
  // True when the last use lies more than Timeout in the past (always for 0).
  [[nodiscard]] bool IdleLongerThan(std::chrono::seconds Timeout, TClock::time_point Now) const noexcept {
    return Timeout.count() <= 0 || Now - FLastAccess > Timeout;
  }

 private:
  TClock::time_point FLastAccess;
  std::unique_ptr<T> FItem;
  bool FInUse = false;
  bool FPending = false;  // an acquire checks or makes the object: CleanUp leaves the slot alone
};

// A pool of Size slots, filled on demand. Acquire waits at most AcquireTimeout for a free
// slot (10 s unless changed); the semaphore counts the free slots and the critical section
// guards them, so any number of threads may acquire and release at once. An acquire takes
// an idle object before an empty slot, and checks, makes and destroys objects without the
// lock: a factory that waits (a connection to a server that does not answer) holds up only
// the acquire that called it, never a release or the acquire of another slot.
//
// Capacity is never lost: an acquire that fails (time-out, or the factory raising) leaves
// the count of free slots as it found it, and an object the factory will not reuse is
// destroyed (on release, or when an acquire finds it so) and its slot filled anew.
//
// CleanUp also takes back the slots of objects handed out and unused for longer than a
// positive time-out: such an object is kept aside, not freed, while its holder may still
// use it, and is destroyed when it is finally released (or with the pool).
template <class T>
class TObjectPool final : public TCustomObjectPool {
  static_assert(std::is_base_of_v<Sys::TObject, T>, "pooled objects are TObjects");

 public:
  static constexpr std::uint32_t DefaultAcquireTimeoutMs = 10000;

  TObjectPool(std::int32_t Size, std::shared_ptr<TPoolItemFactory<T>> Factory)
      : FFactory(std::move(Factory)),
        FPool(static_cast<std::size_t>(Size)),
        FSemaphore(static_cast<std::uint32_t>(Size), static_cast<std::uint32_t>(Size)) {
    Sys::Assert(Size > 0, "An object pool needs at least one slot");
    Sys::Assert(FFactory != nullptr, "An object pool needs an item factory");
    SetAcquireTimeout(DefaultAcquireTimeoutMs);
  }

  ~TObjectPool() override {
    const Sys::TCriticalSection::TGuard Guard(FSection);
    for (auto& Slot : FPool)
      if (Slot) DestroyQuietly(Slot->TakeItem());
    FPool.clear();
    for (auto& Item : FAbandoned) DestroyQuietly(std::move(Item));
    FAbandoned.clear();
  }

  [[nodiscard]] std::int32_t Size() const noexcept { return static_cast<std::int32_t>(FPool.size()); }

  // A free object, borrowed until Release.
  [[nodiscard]] T* Acquire() {
    if (FSemaphore.WaitFor(AcquireTimeout()) != Sys::TWaitResult::wrSignaled) throw EObjectPoolException();
    std::size_t Index = 0;
    T* Idle = nullptr;
    try {
      const Sys::TCriticalSection::TGuard Guard(FSection);
      Index = ReserveSlot();
      Idle = FPool[Index]->Item();
    } catch (...) {
      FSemaphore.Release();
      throw;
    }
    if (Idle != nullptr) {
      if (CanReuse(*Idle)) return Handed(Index);
      std::unique_ptr<T> Broken;
      {
        const Sys::TCriticalSection::TGuard Guard(FSection);
        Broken = FPool[Index]->TakeItem();
      }
      DestroyQuietly(std::move(Broken));
    }
    return Fill(Index);
  }

  // Gives Obj back. An object the factory will not reuse is destroyed and its slot emptied;
  // one whose slot CleanUp took back is destroyed.
  void Release(T* Obj) {
    // Judged before the lock is taken: nobody else uses an object handed out.
    const bool Reusable = CanReuse(*Obj);
    std::unique_ptr<T> Gone;
    {
      const Sys::TCriticalSection::TGuard Guard(FSection);
      if (!ReleaseSlot(Obj, Reusable, Gone)) {
        for (auto It = FAbandoned.begin(); It != FAbandoned.end(); ++It) {
          if (It->get() != Obj) continue;
          Gone = std::move(*It);
          FAbandoned.erase(It);
          break;
        }
      }
    }
    DestroyQuietly(std::move(Gone));
  }

  void Touch(T* Obj) {
    const Sys::TCriticalSection::TGuard Guard(FSection);
    for (auto& Slot : FPool)
      if (Slot && Slot->Item() == Obj) {
        Slot->Touch();
        return;
      }
  }

  void CleanUp(std::int32_t InactivityTimeoutSec) override {
    const std::chrono::seconds Timeout(InactivityTimeoutSec);
    const auto Now = TPoolItem<T>::TClock::now();
    const Sys::TCriticalSection::TGuard Guard(FSection);
    for (auto& Slot : FPool) {
      if (!Slot || Slot->Pending() || !Slot->IdleLongerThan(Timeout, Now)) continue;
      if (!Slot->InUse()) {
        DestroyQuietly(Slot->TakeItem());
        Slot.reset();
      } else if (Timeout.count() > 0) {
        FAbandoned.push_back(Slot->TakeItem());
        Slot.reset();
        FSemaphore.Release();
      }
    }
  }

  [[nodiscard]] Sys::TObject* AcquireObject() override { return Acquire(); }
  void ReleaseObject(Sys::TObject* Item) override {
    if (T* Obj = dynamic_cast<T*>(Item)) Release(Obj);
  }
  void TouchObject(Sys::TObject* Item) override {
    if (T* Obj = dynamic_cast<T*>(Item)) Touch(Obj);
  }
  [[nodiscard]] Sys::TCriticalSection& CriticalSection() override { return FSection; }

  // Objects held by the slots, handed out or not (for inspection).
  [[nodiscard]] std::int32_t ObjectCount() {
    const Sys::TCriticalSection::TGuard Guard(FSection);
    std::int32_t Count = 0;
    for (const auto& Slot : FPool) Count += Slot && Slot->Item() != nullptr ? 1 : 0;
    return Count;
  }

 private:
  // Under the lock: the slot of an idle object, or else an empty slot given a pending
  // occupant without an object; either is marked in use and pending.
  [[nodiscard]] std::size_t ReserveSlot() {
    std::optional<std::size_t> Empty;
    for (std::size_t I = 0; I < FPool.size(); ++I) {
      auto& Slot = FPool[I];
      if (!Slot) {
        if (!Empty) Empty = I;
      } else if (!Slot->InUse()) {
        Slot->SetInUse(true);
        Slot->SetPending(true);
        return I;
      }
    }
    Sys::Assert(Empty.has_value(), "The object pool has a free place but no free slot");
    auto Occupant = std::make_unique<TPoolItem<T>>(nullptr);
    Occupant->SetInUse(true);
    Occupant->SetPending(true);
    FPool[*Empty] = std::move(Occupant);
    return *Empty;
  }

  // The reserved slot's object, handed out.
  T* Handed(std::size_t Index) {
    const Sys::TCriticalSection::TGuard Guard(FSection);
    FPool[Index]->SetPending(false);
    FPool[Index]->Touch();
    return FPool[Index]->Item();
  }

  // Makes the object of the reserved slot Index, which has none, and hands it out. When
  // the factory fails, the slot is emptied and its place freed.
  T* Fill(std::size_t Index) {
    std::unique_ptr<T> Made;
    try {
      Made = FFactory->CreateItem();
      if (!Made) throw EObjectPoolException();
    } catch (...) {
      {
        const Sys::TCriticalSection::TGuard Guard(FSection);
        FPool[Index].reset();
      }
      FSemaphore.Release();
      throw;
    }
    const Sys::TCriticalSection::TGuard Guard(FSection);
    TPoolItem<T>& Slot = *FPool[Index];
    Slot.SetItem(std::move(Made));
    Slot.SetPending(false);
    Slot.Touch();
    return Slot.Item();
  }

  // Under the lock: marks the slot holding Obj free again (emptied into Gone when it may
  // not be reused); false when no slot hands it out.
  bool ReleaseSlot(T* Obj, bool Reusable, std::unique_ptr<T>& Gone) {
    for (auto& Slot : FPool) {
      if (!Slot || Slot->Item() != Obj || !Slot->InUse() || Slot->Pending()) continue;
      Slot->SetInUse(false);
      if (!Reusable) {
        Gone = Slot->TakeItem();
        Slot.reset();
      }
      FSemaphore.Release();
      return true;
    }
    return false;
  }

  [[nodiscard]] bool CanReuse(const T& Obj) noexcept {
    try {
      return FFactory->CanReuse(Obj);
    } catch (...) {
      return false;
    }
  }
  // Destroying never throws out of the pool: a failing destructor must not leave a slot
  // or the semaphore half updated.
  void DestroyQuietly(std::unique_ptr<T> Item) noexcept {
    if (!Item) return;
    try {
      FFactory->DestroyItem(std::move(Item));
    } catch (...) {
    }
  }

  std::shared_ptr<TPoolItemFactory<T>> FFactory;
  std::vector<std::unique_ptr<TPoolItem<T>>> FPool;  // the slots; empty ones are nullptr
  Sys::TCriticalSection FSection;
  Sys::TSemaphore FSemaphore;                  // free places; starts and tops out at the pool size
  std::vector<std::unique_ptr<T>> FAbandoned;  // handed out, their slots taken back by CleanUp
};

// A pooled object that stands for an interface value and counts the references handed out
// for it; when the last one goes, it gives itself back to its pool instead of being freed.
// The pool owns the wrapper. The count is guarded by the pool's critical section.
template <class I>
class TInterfaceWrapper : public Sys::TObject {
 public:
  TInterfaceWrapper(std::shared_ptr<I> AInterface, TCustomObjectPool& APool)
      : FInterface(std::move(AInterface)), FPool(&APool) {}

  [[nodiscard]] const std::shared_ptr<I>& Interface() const noexcept { return FInterface; }
  [[nodiscard]] TCustomObjectPool& Pool() const noexcept { return *FPool; }
  [[nodiscard]] std::int32_t RefCount() const {
    const Sys::TCriticalSection::TGuard Guard(FPool->CriticalSection());
    return FRefCount;
  }

  void AddRef() {
    const Sys::TCriticalSection::TGuard Guard(FPool->CriticalSection());
    ++FRefCount;
  }
  // The last release gives the wrapper back to the pool, which may destroy it: nothing of
  // the wrapper is touched afterwards. It does so without the lock: with no reference left
  // nobody else reaches the wrapper, and the pool checks it before taking the lock.
  void ReleaseRef() {
    TCustomObjectPool* Pool = FPool;
    {
      const Sys::TCriticalSection::TGuard Guard(Pool->CriticalSection());
      Sys::Assert(FRefCount > 0, "Interface wrapper released more often than referenced");
      if (--FRefCount != 0) return;
    }
    Pool->ReleaseObject(this);
  }

 protected:
  std::shared_ptr<I> FInterface;
  TCustomObjectPool* FPool;  // not owned: the pool that owns this wrapper
  std::int32_t FRefCount = 0;
};

}  // namespace Tavik
