// Connection strings of the drivers that have none of their own: "key=value" pairs
// separated by blanks ("socket=/tmp/db.sock user=app database=shop"). Keys compare
// without regard to case; a value cannot hold blanks. A password given here is never
// put into a message.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/Sys.Text.h"

namespace Corvane {

class TConnectionString {
 public:
  // Sys::EArgumentException for a pair without "=" or an empty key (the message names
  // the pair's position, never its text).
  explicit TConnectionString(std::string_view Text);

  // The value of Key, or Default when the string does not name it.
  [[nodiscard]] std::string Value(std::string_view Key, std::string_view Default = {}) const;
  [[nodiscard]] bool Has(std::string_view Key) const { return FValues.find(std::string(Key)) != FValues.end(); }

 private:
  std::map<std::string, std::string, Sys::TTextLess> FValues;
};

}  // namespace Corvane
