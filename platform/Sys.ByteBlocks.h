// Bytes kept in blocks of one size, appended at the end and read back in order from a
// position (block, offset): a long run of bytes never moves as it grows. Used by buffers that
// receive a whole answer before it is read; who owns the blocks is theirs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Sys.Streams.h"

namespace Sys {

// Appends Count bytes to Blocks, starting a block of BlockBytes (reserved whole, or taken
// from Spares when it holds one) whenever the last one is full.
inline void AppendToBlocks(std::vector<TBytes>& Blocks, std::size_t BlockBytes, const std::uint8_t* Bytes,
                           std::size_t Count, std::vector<TBytes>* Spares = nullptr) {
  for (std::size_t Done = 0; Done < Count;) {
    if (Blocks.empty() || Blocks.back().size() == BlockBytes) {
      if (Spares != nullptr && !Spares->empty()) {
        Blocks.push_back(std::move(Spares->back()));
        Spares->pop_back();
      } else {
        Blocks.emplace_back().reserve(BlockBytes);
      }
    }
    TBytes& Block = Blocks.back();
    const std::size_t Piece = std::min(Count - Done, BlockBytes - Block.size());
    Block.insert(Block.end(), Bytes + Done, Bytes + Done + Piece);
    Done += Piece;
  }
}

// Copies up to Count bytes from the position (Block, Offset) of Blocks to Out and moves the
// position past them; the bytes copied, fewer only at the end of the blocks.
inline std::size_t ReadBlocks(const std::vector<TBytes>& Blocks, std::size_t& Block, std::size_t& Offset,
                              std::uint8_t* Out, std::size_t Count) noexcept {
  std::size_t Done = 0;
  while (Done < Count && Block < Blocks.size()) {
    const TBytes& From = Blocks[Block];
    const std::size_t Piece = std::min(Count - Done, From.size() - Offset);
    std::memcpy(Out + Done, From.data() + Offset, Piece);
    Done += Piece;
    Offset += Piece;
    if (Offset == From.size()) {
      ++Block;
      Offset = 0;
    }
  }
  return Done;
}

}  // namespace Sys
