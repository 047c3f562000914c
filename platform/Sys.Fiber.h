// A function run on a stack of its own, driven by the thread that resumes it: it runs
// until it yields, and goes on from there when resumed. Hosts use it to let a handler
// that writes a long answer wait for its reader without a thread of its own.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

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

  struct TState;

 private:
  static void Enter() noexcept;  // first frame on the fiber's stack

  std::unique_ptr<TState> FState;
};

}  // namespace Sys
