// Held bodies: written whole within the budgets (memory to its cap, then the spill file),
// refused when neither has room, read back in order; and a response sends one with its
// length, whatever host it has.
#include "http/Tavik.HeldBody.h"

#include <gtest/gtest.h>

#include <string>

#include "RecordingContext.h"
#include "TextPattern.h"

namespace Tavik {
namespace {

using Testing::Pattern;

std::string ReadAll(Sys::TStream& Stream) {
  std::string Got, Buffer(10000, '\0');
  while (const std::int64_t N = Stream.Read(Buffer.data(), std::int64_t(Buffer.size())))
    Got.append(Buffer, 0, std::size_t(N));
  return Got;
}

TEST(HeldBody, BytesAreHeldWithinTheBudgetsOrRefused) {
  struct TCase {
    const char* Why;
    std::uint64_t MemoryLimit, DiskLimit;
    std::size_t Cap;
    bool Refused, Spilled;
  };
  const TCase Cases[] = {
      {"within the cap and the memory budget", 8 << 20, 0, 4 << 20, false, false},
      {"past the cap: the rest spills", 8 << 20, 8 << 20, 1 << 20, false, true},
      {"past the memory budget: the rest spills", 1 << 20, 8 << 20, 4 << 20, false, true},
      {"past both: refused", 1 << 20, 1 << 20, 4 << 20, true, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TByteBudget Memory(C.MemoryLimit), Disk(C.DiskLimit);
    {
      THeldBody Body(Memory, Disk, C.Cap);
      const std::string Text = Pattern(0, 3 << 20);
      bool Refused = false;
      try {
        for (std::size_t At = 0; At < Text.size(); At += 50000)
          Body.WriteBuffer(Text.data() + At, std::int64_t(std::min<std::size_t>(50000, Text.size() - At)));
      } catch (const EHeldBodyRefused&) {
        Refused = true;
      }
      EXPECT_EQ(Refused, C.Refused);
      EXPECT_EQ(Disk.Peak() > 0, C.Spilled);
      EXPECT_LE(Memory.Used(), C.Cap);
      if (!C.Refused) {
        EXPECT_EQ(Body.Size(), std::int64_t(Text.size()));
        EXPECT_TRUE(ReadAll(Body) == Text);
      }
    }
    EXPECT_EQ(Memory.Used(), 0u);
    EXPECT_EQ(Disk.Used(), 0u);
  }
}

// A host that cannot take the bytes over gets them through the response's stream, with
// their length.
TEST(HeldBody, AResponseSendsItWholeWithItsLength) {
  Testing::TRecordingContext Context;
  std::unique_ptr<THeldBody> Body = Context.Response().CreateHeldBody();
  const std::string Text = Pattern(0, 200000);
  Body->WriteText(Text);
  Context.Response().SetStatusCode(200);
  Context.Response().Close(*Body);
  EXPECT_EQ(Context.Recorded().SentHeaders.Get("content-length"), std::to_string(Text.size()));
  EXPECT_TRUE(Context.Response().Closed());
  EXPECT_TRUE(Context.Recorded().Body() == Text);
}

}  // namespace
}  // namespace Tavik
