// The JSON dataset shell: only exception handling has native work.
#include "rest/model/Orvid.Web.JsonDataset.h"

#include <exception>

namespace Orvid {

void TOrvidJsonDataset::InternalHandleException() {
  if (const Sys::TExceptionHandler& Handler = Sys::ApplicationExceptionHandler()) Handler(std::current_exception());
}

}  // namespace Orvid
