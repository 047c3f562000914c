// A body made whole before its answer is sent, so that a failure while it is made can still
// change the answer (an error status instead of a body cut short): written as a stream, held
// in a TBodyQueue within a host's budgets, and handed to the response whole
// (THttpServerResponse::Close(THeldBody&)). Where it is held is the response's host's choice;
// this unit only holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/Tavik.BodyQueue.h"
#include "http/Tavik.ByteBudget.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Streams.h"

namespace Tavik {

// Neither budget had room for more of a held body; a later request may find room, so the
// answer is a 503 with "Retry-After". The argument is the bytes held when it was refused.
SYS_DECLARE_EXCEPTION_MSG(EHeldBodyRefused, Sys::Exception,
                          "The server has no room now to hold an answer past %d bytes");

// Written, then read once from its start by whoever sends it. Bytes go to memory up to
// MemoryCap while the memory budget has room, then to a spill file while the disk budget
// has room; Write raises EHeldBodyRefused when neither has, ESpillFileError when the
// temporary folder fails. One thread at a time; borrows the budgets, which outlive it.
//   std::unique_ptr<THeldBody> Body = Response.CreateHeldBody();
//   WriteAnswer(*Body);  // may raise: the status can still change
//   Response.Close(*Body);
class THeldBody final : public Sys::TStream {
 public:
  // In memory only, without a limit: for hosts that keep every answer in memory anyway.
  THeldBody();
  THeldBody(TByteBudget& Memory, TByteBudget& Disk, std::size_t MemoryCap) noexcept;

  // The oldest bytes not read yet; 0 once all were read.
  [[nodiscard]] std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  // Position queries only: the position is the count of bytes written.
  std::int64_t Seek(std::int64_t Offset, Sys::TSeekOrigin Origin) override;
  // The bytes written.
  [[nodiscard]] std::int64_t Size() override { return FWritten; }

  // Where the bytes are, for a host that takes them over whole.
  [[nodiscard]] TBodyQueue& Queue() noexcept { return FQueue; }

 private:
  TBodyQueue FQueue;
  std::size_t FMemoryCap;     // bytes kept in memory at most; the rest spills
  std::int64_t FWritten = 0;  // bytes written in all
};

}  // namespace Tavik
