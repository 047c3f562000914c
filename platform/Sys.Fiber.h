// A function run on a stack of its own, driven by the thread that resumes it: it runs
// until it yields, and goes on from there when resumed; and the pointers that belong to
// whatever runs now (a fiber's own, or its thread's outside fibers), where state that may
// pause with its fiber lives in place of a thread-local.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace Sys {

// Owns its stack. Used by one thread: the one that first resumes it resumes it every
// time, and the body yields only to it. Destroy a fiber only when its body has ended
// (a parked body's objects would be abandoned, their destructors never run).
//   TFiber Fiber([&] { Produce(); Sys::TFiber::Current()->Yield(); ProduceMore(); });
//   while (Fiber.Resume()) Consume();
class TFiber {
 public:
  // Reserved, not committed: pages are taken as the stack grows, like a thread's.
  static constexpr std::size_t StackBytes = std::size_t(8) << 20;

  explicit TFiber(std::function<void()> Body);
  TFiber(const TFiber&) = delete;
  TFiber& operator=(const TFiber&) = delete;
  ~TFiber();

  // Runs the body until it yields (true: resume again later) or ends (false). An
  // exception that left the body is raised here when it ends.
  bool Resume();
  // From inside the body: back to the caller of Resume.
  void Yield();
  [[nodiscard]] bool Finished() const noexcept;

  // The fiber whose body runs on this thread right now, or null.
  [[nodiscard]] static TFiber* Current() noexcept;

  // Slots of TFiberLocal: a fiber's are its own, and a thread has its own set for the
  // code it runs outside fibers.
  static constexpr std::size_t MaxLocals = 8;
  using TLocals = std::array<void*, MaxLocals>;
  // The slots of whatever runs on this thread now: the current fiber's, else the thread's.
  [[nodiscard]] static TLocals& CurrentLocals() noexcept;

  struct TState;

 private:
  static void Enter() noexcept;  // first frame on the fiber's stack

  std::unique_ptr<TState> FState;
};

// The next free slot index of TFiberLocal; asserts when all TFiber::MaxLocals are taken.
[[nodiscard]] std::size_t TakeFiberLocalSlot();

// A pointer that belongs to the code running now: each fiber sees its own, and a thread
// outside fibers its own, so that two requests taking turns on one thread in fibers never
// see each other's value. Not owning. Define instances at namespace scope (each takes one
// of TFiber::MaxLocals slots for the life of the program).
//   Sys::TFiberLocal<TRequestState> CurrentState;  CurrentState.Set(&State);
template <class T>
class TFiberLocal {
 public:
  TFiberLocal() : FIndex(TakeFiberLocalSlot()) {}
  TFiberLocal(const TFiberLocal&) = delete;
  TFiberLocal& operator=(const TFiberLocal&) = delete;

  [[nodiscard]] T* Get() const noexcept { return static_cast<T*>(TFiber::CurrentLocals()[FIndex]); }
  void Set(T* Value) const noexcept { TFiber::CurrentLocals()[FIndex] = const_cast<std::remove_const_t<T>*>(Value); }

 private:
  std::size_t FIndex;
};

}  // namespace Sys
