// Fibers: a body runs in turns with its caller, exceptions come back through Resume, a
// body may run another fiber, stacks are deep enough and reused, and fiber-locals belong
// to the body that set them.
#include "platform/Sys.Fiber.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Sys.Exceptions.h"

namespace {

TEST(TFiber, BodyAndCallerTakeTurns) {
  std::string Trace;
  Sys::TFiber Fiber([&] {
    Trace += "a";
    Sys::TFiber::Current()->Yield();
    Trace += "c";
    Sys::TFiber::Current()->Yield();
    Trace += "e";
  });
  EXPECT_EQ(Sys::TFiber::Current(), nullptr);
  EXPECT_TRUE(Fiber.Resume());
  Trace += "b";
  EXPECT_TRUE(Fiber.Resume());
  Trace += "d";
  EXPECT_FALSE(Fiber.Resume());
  EXPECT_EQ(Trace, "abcde");
  EXPECT_TRUE(Fiber.Finished());
  EXPECT_THROW(Fiber.Resume(), Sys::EAssertionFailed);
}

TEST(TFiber, ExceptionsComeBackThroughResume) {
  Sys::TFiber Fiber([] {
    Sys::TFiber::Current()->Yield();
    throw Sys::EConvertError("from the body");
  });
  EXPECT_TRUE(Fiber.Resume());
  EXPECT_THROW(Fiber.Resume(), Sys::EConvertError);
  EXPECT_TRUE(Fiber.Finished());
  EXPECT_EQ(Sys::TFiber::Current(), nullptr);
}

// Fills Depth frames of about 1 KiB each, so that a thin stack would overflow.
int Deep(int Depth) {
  volatile char Frame[1024];
  Frame[0] = static_cast<char>(Depth & 0x3F);
  return Depth == 0 ? Frame[0] : Deep(Depth - 1) + Frame[0];
}

TEST(TFiber, NestedFibersAndDeepStacksOnReusedStacks) {
  for (int Round = 0; Round < 20; ++Round) {
    SCOPED_TRACE(Round);
    std::string Trace;
    Sys::TFiber Outer([&] {
      Sys::TFiber Inner([&] {
        EXPECT_GE(Deep(2000), 0);  // about 2 MiB of frames
        Trace += "i";
        Sys::TFiber::Current()->Yield();
        Trace += "j";
      });
      EXPECT_TRUE(Inner.Resume());
      Trace += "o";
      Sys::TFiber::Current()->Yield();
      EXPECT_FALSE(Inner.Resume());
    });
    EXPECT_TRUE(Outer.Resume());
    EXPECT_FALSE(Outer.Resume());
    EXPECT_EQ(Trace, "ioj");
  }
}

const Sys::TFiberLocal<const char> Owner;

// Two bodies take turns on one thread, each setting and reading the slot across its
// yields: none sees the other's value, nor the thread's.
TEST(TFiber, FiberLocalsTravelWithTheirBody) {
  Owner.Set("thread");
  std::string Trace;
  const auto Body = [&](const char* Name) {
    return [&Trace, Name] {
      EXPECT_EQ(Owner.Get(), nullptr);
      Owner.Set(Name);
      Sys::TFiber::Current()->Yield();
      Trace += Owner.Get();
      Sys::TFiber Inner([&] { Owner.Set("inner"); });
      EXPECT_FALSE(Inner.Resume());
      Trace += Owner.Get();
    };
  };
  Sys::TFiber A(Body("a"));
  Sys::TFiber B(Body("b"));
  EXPECT_TRUE(A.Resume());
  EXPECT_TRUE(B.Resume());
  EXPECT_STREQ(Owner.Get(), "thread");
  EXPECT_FALSE(A.Resume());
  EXPECT_FALSE(B.Resume());
  EXPECT_EQ(Trace, "aabb");
  EXPECT_STREQ(Owner.Get(), "thread");
  Owner.Set(nullptr);
}

}  // namespace
