// Fibers with a per-thread cache of stacks and the switch notes AddressSanitizer needs to
// follow a stack change. On x86-64 a switch saves the callee-saved registers and moves the
// stack pointer (no system call); elsewhere it goes through the C library's user contexts,
// which also save the signal mask at every switch.
#include "platform/Sys.Fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/Sys.Exceptions.h"

#if defined(__SANITIZE_ADDRESS__)
#define SYS_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYS_FIBER_ASAN 1
#endif
#endif

#ifdef SYS_FIBER_ASAN
extern "C" {
void __sanitizer_start_switch_fiber(void** FakeStackSave, const void* Bottom, std::size_t Size);
void __sanitizer_finish_switch_fiber(void* FakeStackSave, const void** BottomOld, std::size_t* SizeOld);
void __asan_unpoison_memory_region(const volatile void* Address, std::size_t Size);
void __lsan_register_root_region(const void* Begin, std::size_t Size);
void __lsan_unregister_root_region(const void* Begin, std::size_t Size);
}
#endif

#if defined(__x86_64__) && defined(__ELF__)
#define SYS_FIBER_SWITCH 1
// SysFiberSwitch(Save, Load): pushes the callee-saved registers and the floating-point
// control words, stores the stack pointer in *Save, takes Load as the stack pointer and
// pops what the other side pushed. SysFiberStart is where a new stack's first switch
// returns to: it calls R13 with R12, which never comes back.
asm(R"(
  .text
  .globl SysFiberSwitch
  .hidden SysFiberSwitch
  .type SysFiberSwitch,@function
  .p2align 4
SysFiberSwitch:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size SysFiberSwitch,.-SysFiberSwitch

  .globl SysFiberStart
  .hidden SysFiberStart
  .type SysFiberStart,@function
  .p2align 4
SysFiberStart:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  callq *%r13
  ud2
  .cfi_endproc
  .size SysFiberStart,.-SysFiberStart
)");
extern "C" void SysFiberSwitch(void** Save, void* Load);
extern "C" void SysFiberStart();
#endif

namespace Sys {

namespace {

// One mapping: a guard page at the low end, then the stack.
struct TStack {
  void* Mapping = nullptr;
  std::size_t MappingBytes = 0;
  [[nodiscard]] void* Bottom() const noexcept { return static_cast<char*>(Mapping) + GuardBytes(); }
  [[nodiscard]] std::size_t Bytes() const noexcept { return MappingBytes - GuardBytes(); }
  static std::size_t GuardBytes() noexcept {
    static const auto PageBytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return PageBytes;
  }
};

// Stacks of ended fibers, kept for the next ones of the same thread: mapping a stack
// per request would cost more than the request.
class TStackCache {
 public:
  static constexpr std::size_t MaxKept = 4;

  TStackCache() = default;
  TStackCache(const TStackCache&) = delete;
  TStackCache& operator=(const TStackCache&) = delete;
  ~TStackCache() {
    for (const TStack& Stack : FKept) Unmap(Stack);
  }

  TStack Take() {
    TStack Stack;
    if (!FKept.empty()) {
      Stack = FKept.back();
      FKept.pop_back();
    } else {
      Stack.MappingBytes = TFiber::StackBytes + TStack::GuardBytes();
      Stack.Mapping = ::mmap(nullptr, Stack.MappingBytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
      if (Stack.Mapping == MAP_FAILED) throw std::bad_alloc();
      ::mprotect(Stack.Mapping, TStack::GuardBytes(), PROT_NONE);
    }
#ifdef SYS_FIBER_ASAN
    // The frames of the last body on this memory (kept, or unmapped and mapped again)
    // are gone; so must be their red zones.
    __asan_unpoison_memory_region(Stack.Bottom(), Stack.Bytes());
#endif
    return Stack;
  }

  void Give(const TStack& Stack) noexcept {
    if (FKept.size() < MaxKept) {
      try {
        FKept.push_back(Stack);
        return;
      } catch (...) {
      }
    }
    Unmap(Stack);
  }

 private:
  static void Unmap(const TStack& Stack) noexcept {
#ifdef SYS_FIBER_ASAN
    // The memory may come back as another thread's stack, whose frames must not meet
    // the red zones of the last body that ran here.
    __asan_unpoison_memory_region(Stack.Bottom(), Stack.Bytes());
#endif
    ::munmap(Stack.Mapping, Stack.MappingBytes);
  }

  std::vector<TStack> FKept;
};

thread_local TStackCache Stacks;
thread_local TFiber* CurrentFiber = nullptr;
thread_local TFiber::TLocals ThreadLocals{};  // slots of the code outside fibers
std::atomic<std::size_t> TakenLocals = 0;

}  // namespace

struct TFiber::TState {
  std::function<void()> Body;
  TStack Stack;
#ifdef SYS_FIBER_SWITCH
  void* Context = nullptr;  // the body's saved stack pointer
  void* Caller = nullptr;   // where Yield and the end go back to
#else
  ucontext_t Context;
  ucontext_t Caller;
#endif
  std::exception_ptr Error;
  TLocals Locals{};         // the body's TFiberLocal slots
  TFiber* Outer = nullptr;  // the fiber current before Resume (fibers may nest)
  bool Started = false;
  bool Running = false;
  bool Finished = false;
  // Stack notes for the address sanitizer: the fake stacks saved at each switch, and the
  // bounds of the stack the body goes back to.
  void* CallerFakeStack = nullptr;
  void* BodyFakeStack = nullptr;
  const void* CallerBottom = nullptr;
  std::size_t CallerBytes = 0;
};

namespace {

void StartSwitch([[maybe_unused]] void** FakeStackSave, [[maybe_unused]] const void* Bottom,
                 [[maybe_unused]] std::size_t Size) {
#ifdef SYS_FIBER_ASAN
  __sanitizer_start_switch_fiber(FakeStackSave, Bottom, Size);
#endif
}

// While a body is parked, what it holds is reachable only from its stack: the leak
// checker must read that stack as it reads threads' stacks.
void WatchStack([[maybe_unused]] const TStack& Stack, [[maybe_unused]] bool Live) {
#ifdef SYS_FIBER_ASAN
  if (Live)
    __lsan_register_root_region(Stack.Bottom(), Stack.Bytes());
  else
    __lsan_unregister_root_region(Stack.Bottom(), Stack.Bytes());
#endif
}

void FinishSwitch([[maybe_unused]] void* FakeStackSave, [[maybe_unused]] const void** BottomOld,
                  [[maybe_unused]] std::size_t* SizeOld) {
#ifdef SYS_FIBER_ASAN
  __sanitizer_finish_switch_fiber(FakeStackSave, BottomOld, SizeOld);
#endif
}

// The first switch to a fiber's stack, and every switch between the two sides.
void SwitchTo([[maybe_unused]] TFiber::TState& State, bool ToBody) {
#ifdef SYS_FIBER_SWITCH
  if (ToBody)
    SysFiberSwitch(&State.Caller, State.Context);
  else
    SysFiberSwitch(&State.Context, State.Caller);
#else
  if (ToBody)
    ::swapcontext(&State.Caller, &State.Context);
  else
    ::swapcontext(&State.Context, &State.Caller);
#endif
}

}  // namespace

void TFiber::Enter() noexcept {
  TFiber::TState& State = *CurrentFiber->FState;
  FinishSwitch(nullptr, &State.CallerBottom, &State.CallerBytes);
  try {
    State.Body();
  } catch (...) {
    State.Error = std::current_exception();
  }
  State.Finished = true;
  // Back for good: this stack's fake frames die with it.
  StartSwitch(nullptr, State.CallerBottom, State.CallerBytes);
#ifdef SYS_FIBER_SWITCH
  void* Abandoned = nullptr;
  SysFiberSwitch(&Abandoned, State.Caller);
#else
  ::setcontext(&State.Caller);
#endif
  __builtin_unreachable();
}

namespace {

// Lays out a new stack so that the first switch to it lands in Enter.
void Prepare(TFiber::TState& State, void (*Entry)()) {
#ifdef SYS_FIBER_SWITCH
  // From the top: padding, the return address (SysFiberStart), rbp, rbx, r12 (unused
  // argument), r13 (Entry), r14, r15, then the control words. The return address sits at
  // 8 mod 16, so that the call in SysFiberStart enters Entry with the usual alignment.
  auto Top = reinterpret_cast<std::uintptr_t>(State.Stack.Bottom()) + State.Stack.Bytes();
  Top &= ~std::uintptr_t(15);
  auto* Slots = reinterpret_cast<std::uint64_t*>(Top - 16 + 8) - 7;
  std::uint32_t Controls[2] = {0, 0};
  asm volatile("stmxcsr %0" : "=m"(Controls[0]));
  asm volatile("fnstcw %0" : "=m"(Controls[1]));
  std::memcpy(&Slots[0], Controls, sizeof Controls);
  Slots[1] = 0;                                                // r15
  Slots[2] = 0;                                                // r14
  Slots[3] = reinterpret_cast<std::uint64_t>(Entry);           // r13
  Slots[4] = 0;                                                // r12
  Slots[5] = 0;                                                // rbx
  Slots[6] = 0;                                                // rbp
  Slots[7] = reinterpret_cast<std::uint64_t>(&SysFiberStart);  // return address
  State.Context = Slots;
#else
  ::getcontext(&State.Context);
  State.Context.uc_stack.ss_sp = State.Stack.Bottom();
  State.Context.uc_stack.ss_size = State.Stack.Bytes();
  State.Context.uc_link = nullptr;
  ::makecontext(&State.Context, Entry, 0);
#endif
}

}  // namespace

TFiber::TFiber(std::function<void()> Body) : FState(std::make_unique<TState>()) { FState->Body = std::move(Body); }

TFiber::~TFiber() {
  if (FState->Stack.Mapping == nullptr) return;
  WatchStack(FState->Stack, false);
  Stacks.Give(FState->Stack);
}

bool TFiber::Finished() const noexcept { return FState->Finished; }

TFiber* TFiber::Current() noexcept { return CurrentFiber; }

TFiber::TLocals& TFiber::CurrentLocals() noexcept {
  return CurrentFiber != nullptr ? CurrentFiber->FState->Locals : ThreadLocals;
}

std::size_t TakeFiberLocalSlot() {
  const std::size_t Index = TakenLocals.fetch_add(1);
  Sys::Assert(Index < TFiber::MaxLocals, "Every fiber-local slot is taken");
  return Index;
}

bool TFiber::Resume() {
  TState& State = *FState;
  Sys::Assert(!State.Finished && !State.Running, "A fiber was resumed while running or after its end");
  if (!State.Started) {
    State.Stack = Stacks.Take();
    Prepare(State, &TFiber::Enter);
    WatchStack(State.Stack, true);
    State.Started = true;
  }
  State.Outer = CurrentFiber;
  CurrentFiber = this;
  State.Running = true;
  StartSwitch(&State.CallerFakeStack, State.Stack.Bottom(), State.Stack.Bytes());
  SwitchTo(State, true);
  FinishSwitch(State.CallerFakeStack, nullptr, nullptr);
  State.Running = false;
  CurrentFiber = State.Outer;
  if (!State.Finished) return true;
  WatchStack(State.Stack, false);
  Stacks.Give(State.Stack);
  State.Stack = TStack();
  if (State.Error) std::rethrow_exception(std::exchange(State.Error, nullptr));
  return false;
}

void TFiber::Yield() {
  TState& State = *FState;
  Sys::Assert(CurrentFiber == this && State.Running, "A fiber yielded from outside its body");
  StartSwitch(&State.BodyFakeStack, State.CallerBottom, State.CallerBytes);
  SwitchTo(State, false);
  FinishSwitch(State.BodyFakeStack, &State.CallerBottom, &State.CallerBytes);
}

}  // namespace Sys
