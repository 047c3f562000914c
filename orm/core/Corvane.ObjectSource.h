// The source an object dataset reads its objects from: instead of holding a list up
// front, the dataset asks its source for more objects while the source says it is still
// fetching, and may ask it for the total count. Sources over a REST server are
// Orvid.Dataset.Source's.
#pragma once

#include <cstdint>

#include "core/Trelk.Collections.h"
#include "platform/Sys.Rtti.h"

namespace Corvane {

// The dataset calls it from its own thread only:
//   while (Source.Fetching() && Source.FetchMore(Rows)) {}  // fetch all
// Objects appended to the dataset's list belong as the list and the source say.
class TObjectSource : public Sys::TObject {
 public:
  // Appends the next objects to List; false when it appended none.
  [[nodiscard]] virtual bool FetchMore(Trelk::IObjectList& List) = 0;
  // True while further objects may come.
  [[nodiscard]] virtual bool Fetching() = 0;
  // The class of the objects delivered.
  [[nodiscard]] virtual Sys::TClass ObjectClass() = 0;
  [[nodiscard]] virtual bool CanRetrieveRecordCount() = 0;
  // The number of objects the source holds in all; only when CanRetrieveRecordCount.
  [[nodiscard]] virtual std::int32_t RetrieveRecordCount() = 0;
};

}  // namespace Corvane
