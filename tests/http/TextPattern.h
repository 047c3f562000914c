// Text for tests that move bytes in pieces: byte I of the whole is 'a' + I % 23, so a
// piece lost, repeated or out of place shows.
#pragma once

#include <cstddef>
#include <string>

namespace Tavik::Testing {

// Bytes From to From + Count of the pattern.
inline std::string Pattern(std::size_t From, std::size_t Count) {
  std::string Text(Count, ' ');
  for (std::size_t I = 0; I < Count; ++I) Text[I] = static_cast<char>('a' + (From + I) % 23);
  return Text;
}

}  // namespace Tavik::Testing
