#include "http/Tavik.Sys.ObjectPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace Tavik;

class TThing : public Sys::TObject {
 public:
  explicit TThing(int AId) : Id(AId) {}
  int Id;
  bool Broken = false;
};

// Counts what the pool makes and destroys; can be told to fail the next creations.
struct TLedger {
  std::atomic<int> Created = 0;
  std::atomic<int> Destroyed = 0;
  std::atomic<int> FailNext = 0;  // creations that raise
  std::atomic<int> NullNext = 0;  // creations that return nothing
};

std::shared_ptr<TPoolItemFactory<TThing>> Factory(TLedger& Ledger) {
  return std::make_shared<TPoolItemAnonymousFactory<TThing>>(
      [&Ledger]() -> std::unique_ptr<TThing> {
        if (Ledger.FailNext > 0) {
          --Ledger.FailNext;
          throw std::runtime_error("cannot open");
        }
        if (Ledger.NullNext > 0) {
          --Ledger.NullNext;
          return nullptr;
        }
        return std::make_unique<TThing>(++Ledger.Created);
      },
      [&Ledger](std::unique_ptr<TThing>) { ++Ledger.Destroyed; }, [](const TThing& Thing) { return !Thing.Broken; });
}

TEST(TavikObjectPool, FillsSlotsOnDemandAndReusesFreedObjects) {
  TLedger Ledger;
  TObjectPool<TThing> Pool(2, Factory(Ledger));
  EXPECT_EQ(Pool.AcquireTimeout(), 10000u);
  EXPECT_EQ(Pool.ObjectCount(), 0) << "nothing is made before it is needed";
  TThing* A = Pool.Acquire();
  TThing* B = Pool.Acquire();
  EXPECT_NE(A, B);
  EXPECT_EQ(Ledger.Created, 2);
  Pool.Release(A);
  EXPECT_EQ(Pool.Acquire(), A) << "a freed object is handed out again";
  EXPECT_EQ(Ledger.Created, 2);
  Pool.Release(A);
  Pool.Release(B);
}

// Waiting past the time-out fails with the pool's error and takes no place: after any
// number of time-outs every slot can still be taken.
TEST(TavikObjectPool, AFailedAcquireLeavesTheCapacityAsItWas) {
  TLedger Ledger;
  TObjectPool<TThing> Pool(2, Factory(Ledger));
  Pool.SetAcquireTimeout(20);
  TThing* A = Pool.Acquire();
  TThing* B = Pool.Acquire();
  for (int I = 0; I < 3; ++I) {
    try {
      (void)Pool.Acquire();
      ADD_FAILURE() << "no time-out";
    } catch (const EObjectPoolException& E) {
      EXPECT_EQ(E.Message(), "Cannot retrieve object from object pool.");
    }
  }
  Pool.Release(A);
  Pool.Release(B);

  // A factory that raises, or makes nothing, leaves its slot empty and its place free.
  Pool.CleanUp(0);
  Ledger.FailNext = 3;
  for (int I = 0; I < 3; ++I) EXPECT_THROW((void)Pool.Acquire(), std::runtime_error);
  Ledger.NullNext = 1;
  EXPECT_THROW((void)Pool.Acquire(), EObjectPoolException);
  EXPECT_EQ(Pool.ObjectCount(), 0);
  TThing* C = Pool.Acquire();
  TThing* D = Pool.Acquire();
  EXPECT_NE(C, D);
  Pool.Release(C);
  Pool.Release(D);
}

TEST(TavikObjectPool, AnObjectThatCannotBeReusedIsReplaced) {
  TLedger Ledger;
  TObjectPool<TThing> Pool(1, Factory(Ledger));
  Pool.SetAcquireTimeout(20);
  TThing* A = Pool.Acquire();
  const int FirstId = A->Id;
  A->Broken = true;
  Pool.Release(A);
  EXPECT_EQ(Ledger.Destroyed, 1);
  EXPECT_EQ(Pool.ObjectCount(), 0);
  TThing* B = Pool.Acquire();
  EXPECT_NE(B->Id, FirstId) << "the broken object is never handed out again";
  Pool.Release(B);
}

// An idle object that went bad while it waited (a connection whose server restarted) is
// checked before it is handed out: it goes, and a fresh one takes its slot.
TEST(TavikObjectPool, AnIdleObjectFoundBrokenIsReplacedBeforeItIsHandedOut) {
  TLedger Ledger;
  TObjectPool<TThing> Pool(2, Factory(Ledger));
  TThing* A = Pool.Acquire();
  TThing* B = Pool.Acquire();
  Pool.Release(A);
  Pool.Release(B);
  A->Broken = true;
  TThing* First = Pool.Acquire();
  TThing* Second = Pool.Acquire();
  EXPECT_EQ(Ledger.Destroyed, 1);
  EXPECT_EQ(Ledger.Created, 3);
  EXPECT_FALSE(First->Broken);
  EXPECT_FALSE(Second->Broken);
  Pool.Release(First);
  Pool.Release(Second);
}

// A factory that waits (a connect to a server that does not answer) holds up only the
// acquire that called it: releases, the acquire of an idle object and CleanUp go on.
TEST(TavikObjectPool, AWaitingFactoryHoldsUpOnlyItsOwnAcquire) {
  std::atomic<bool> Waiting = false;
  Sys::TAutoResetEvent Resume;
  int Made = 0;
  auto SlowSecond = std::make_shared<TPoolItemAnonymousFactory<TThing>>([&]() {
    if (++Made == 2) {
      Waiting = true;
      (void)Resume.WaitFor(10000);
    }
    return std::make_unique<TThing>(Made);
  });
  TObjectPool<TThing> Pool(3, SlowSecond);
  Pool.SetAcquireTimeout(1000);
  TThing* Healthy = Pool.Acquire();
  Pool.Release(Healthy);
  TThing* Held = Pool.Acquire();  // the idle one, not a new slot
  EXPECT_EQ(Held, Healthy);
  std::thread Filler([&] { Pool.Release(Pool.Acquire()); });
  while (!Waiting) std::this_thread::yield();

  const auto Start = std::chrono::steady_clock::now();
  Pool.Release(Held);
  EXPECT_EQ(Pool.Acquire(), Healthy) << "the idle object, while the other slot is being filled";
  Pool.Release(Healthy);
  Pool.CleanUp(0);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
  Resume.SetEvent();
  Filler.join();
  EXPECT_EQ(Pool.ObjectCount(), 1) << "CleanUp left the slot being filled alone";
}

TEST(TavikObjectPool, CleanUpFreesIdleObjectsOnly) {
  TLedger Ledger;
  TObjectPool<TThing> Pool(3, Factory(Ledger));
  TThing* Held = Pool.Acquire();
  Pool.Release(Pool.Acquire());
  Pool.CleanUp(60);
  EXPECT_EQ(Ledger.Destroyed, 0) << "nothing idle for a minute";
  Pool.CleanUp(0);
  EXPECT_EQ(Ledger.Destroyed, 1) << "the idle one goes, the held one stays";
  EXPECT_EQ(Pool.ObjectCount(), 1);
  Pool.Release(Held);
}

// An object held and unused for longer than the time-out gives its slot back; the object
// itself lives on for its holder and goes when it is finally released.
TEST(TavikObjectPool, CleanUpTakesBackTheSlotOfAnAbandonedObject) {
  TLedger Ledger;
  TObjectPool<TThing> Pool(1, Factory(Ledger));
  Pool.SetAcquireTimeout(20);
  TThing* Abandoned = Pool.Acquire();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Pool.CleanUp(1);
  EXPECT_EQ(Ledger.Destroyed, 0);
  TThing* Next = Pool.Acquire();
  EXPECT_NE(Next, Abandoned);
  EXPECT_EQ(Abandoned->Id, 1) << "still alive for its holder";
  Pool.Release(Abandoned);
  EXPECT_EQ(Ledger.Destroyed, 1);
  EXPECT_THROW((void)Pool.Acquire(), EObjectPoolException) << "the late release did not free the new occupant's slot";
  Pool.Release(Next);
  EXPECT_EQ(Pool.Acquire(), Next);
  Pool.Release(Next);
}

TEST(TavikObjectPool, NeverHandsOutMoreObjectsThanSlots) {
  TLedger Ledger;
  TObjectPool<TThing> Pool(3, Factory(Ledger));
  std::atomic<int> Out = 0, MaxOut = 0;
  std::vector<std::thread> Threads;
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < 200; ++I) {
        TThing* Thing = Pool.Acquire();
        const int Now = ++Out;
        int Seen = MaxOut;
        while (Now > Seen && !MaxOut.compare_exchange_weak(Seen, Now)) {
        }
        --Out;
        Pool.Release(Thing);
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_LE(MaxOut, 3);
  EXPECT_LE(Ledger.Created, 3);
}

TEST(TavikObjectPool, AWrapperGoesBackWithItsLastReference) {
  TLedger Ledger;
  auto Inner = std::make_shared<int>(7);
  TObjectPool<TInterfaceWrapper<int>>* PoolPtr = nullptr;
  auto WrapperFactory = std::make_shared<TPoolItemAnonymousFactory<TInterfaceWrapper<int>>>(
      [&]() { return std::make_unique<TInterfaceWrapper<int>>(Inner, *PoolPtr); });
  TObjectPool<TInterfaceWrapper<int>> Pool(1, WrapperFactory);
  PoolPtr = &Pool;
  Pool.SetAcquireTimeout(20);
  TInterfaceWrapper<int>* W = Pool.Acquire();
  W->AddRef();
  W->AddRef();
  W->ReleaseRef();
  EXPECT_THROW((void)Pool.Acquire(), EObjectPoolException) << "one reference is still out";
  W->ReleaseRef();
  EXPECT_EQ(Pool.Acquire(), W);
  EXPECT_EQ(*W->Interface(), 7);
  W->AddRef();
  W->ReleaseRef();
}

}  // namespace
