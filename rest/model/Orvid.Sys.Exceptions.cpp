#include "rest/model/Orvid.Sys.Exceptions.h"

namespace Orvid {

std::string EOrvidException::GetErrorCode() const {
  if (!FErrorCode.empty()) return FErrorCode;
  std::string_view Code = ClassName();
  if (!Code.empty()) Code.remove_prefix(1);  // the "E"
  // Character prefixes, not words: "EOrvidHttpX" and "EOrvidX" both lose the family part.
  if (Code.starts_with("OrvidHttp"))
    Code.remove_prefix(9);
  else if (Code.starts_with("Orvid"))
    Code.remove_prefix(5);
  return std::string(Code);
}

}  // namespace Orvid
