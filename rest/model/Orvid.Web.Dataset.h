// The dataset of browser-side forms that shows one entity set of a REST server. Loading
// and applying updates work only in a browser build; here they do nothing.
#pragma once

#include <cstdint>
#include <string>

#include "rest/model/Orvid.Web.Connection.h"
#include "rest/model/Orvid.Web.JsonDataset.h"

namespace Orvid {

// Borrows its connection and forgets it when the connection is destroyed. Not thread-safe.
class TOrvidWebDataSet : public TOrvidJsonDataset {
 public:
  TOrvidWebDataSet() : FConnection(*this) {}

  [[nodiscard]] const std::string& EntitySetName() const noexcept { return FEntitySetName; }
  void SetEntitySetName(std::string Value) { FEntitySetName = std::move(Value); }
  [[nodiscard]] TOrvidConnection* Connection() const noexcept { return FConnection.Get(); }
  // Closes the dataset first when the connection changes.
  void SetConnection(TOrvidConnection* Value);
  [[nodiscard]] std::int32_t SubpropsDepth() const noexcept { return FSubpropsDepth; }
  void SetSubpropsDepth(std::int32_t Value) noexcept { FSubpropsDepth = Value; }
  [[nodiscard]] const std::string& QueryString() const noexcept { return FQueryString; }
  void SetQueryString(std::string Value) { FQueryString = std::move(Value); }

  void Load() {}
  void ApplyUpdates() {}

 protected:
  void Notification(Sys::TComponent* AComponent, Sys::TOperation Operation) override;

 private:
  std::string FEntitySetName;
  TOrvidConnectionLink FConnection;
  std::int32_t FSubpropsDepth = 0;  // levels of single associations expanded into fields
  std::string FQueryString;
};

}  // namespace Orvid
