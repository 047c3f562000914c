/*
 * Splits a connection string into settings in one left-to-right pass and answers lookups from the
 * resulting map. Parsing happens wholly in the constructor, so an object that exists holds a
 * well-formed string.
 */
#include "orm/drivers/Corvane.Drivers.ConnectionString.h"

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"

namespace Corvane {

TConnectionString::TConnectionString(std::string_view Text) {
  size_t Pos = 0;
  int Number = 0;
  while (Pos < Text.size()) {
    if (Text[Pos] == ' ' || Text[Pos] == '\t') {
      ++Pos;
      continue;
    }
    size_t End = Text.find_first_of(" \t", Pos);
    if (End == std::string_view::npos) End = Text.size();
    std::string_view Pair = Text.substr(Pos, End - Pos);
    ++Number;
    // The first "=" splits the pair, so "password=a=b" gives the value "a=b", and "user=" gives an
    // empty value.
    size_t Eq = Pair.find('=');
    if (Eq == std::string_view::npos || Eq == 0)
      throw Sys::EArgumentException(Sys::Format("Connection string: setting %d is not key=value", Number));
    // A repeated key replaces the earlier value: "user=a USER=b" leaves "b".
    FValues.insert_or_assign(std::string(Pair.substr(0, Eq)), std::string(Pair.substr(Eq + 1)));
    Pos = End;
  }
}

std::string TConnectionString::Value(std::string_view Key, std::string_view Default) const {
  auto It = FValues.find(std::string(Key));
  return It == FValues.end() ? std::string(Default) : It->second;
}

}  // namespace Corvane
