#include "orm/core/Corvane.Sql.Commands.h"

namespace Corvane {

namespace {

// Spreadsheet-style letters: 0 -> "A", 25 -> "Z", 26 -> "AA". Words that would read as
// SQL get an underscore, so an alias never collides with a keyword.
std::string AliasOf(int32_t Value) {
  std::string Letters;
  int64_t N = Value;
  do {
    Letters.insert(Letters.begin(), static_cast<char>('A' + N % 26));
    N = N / 26 - 1;
  } while (N >= 0);
  for (const char* Word : {"AS", "AT", "BY", "DO", "IF", "IN", "IS", "ON", "OR", "TO"})
    if (Letters == Word) return Letters + "_";
  return Letters;
}

}  // namespace

std::string TSelectCommand::GetNextAlias() { return AliasOf(++FAliasCounter); }

}  // namespace Corvane
