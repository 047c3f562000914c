// The JSON dataset of browser-side forms. Its records live in the browser; in this build
// the dataset never holds an open cursor.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Sys.DB.h"

namespace Orvid {

class TBaseJSONDataSet : public Sys::TDataSet {};

// Not thread-safe.
class TOrvidJsonDataset : public TBaseJSONDataSet {
 public:
  // A shell holds no record.
  [[nodiscard]] bool GetFieldData(Sys::TField& /*Field*/, Sys::Variant* /*Value*/) override { return false; }
  void SetFieldData(Sys::TField& /*Field*/, const Sys::Variant* /*Value*/) override {}

 protected:
  [[nodiscard]] bool IsCursorOpen() override { return false; }
  [[nodiscard]] Sys::TGetResult GetRecord(Sys::TRecordBuffer /*Buffer*/, Sys::TGetMode /*GetMode*/,
                                          bool /*DoCheck*/) override {
    return Sys::TGetResult::grEOF;
  }
  void InternalOpen() override {}
  void InternalClose() override {}
  void InternalInitFieldDefs() override {}
  // Call inside a catch block: the current exception goes to the application's handler,
  // when one is installed.
  void InternalHandleException() override;
};

}  // namespace Orvid
