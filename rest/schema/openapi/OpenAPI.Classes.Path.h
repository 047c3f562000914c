// A path of an OpenAPI document: one operation per HTTP method, each created on first
// read, and the path's own parameters.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/Trelk.Collections.h"
#include "rest/schema/openapi/OpenAPI.Classes.Operation.h"

namespace OpenAPI {

class TPathItem : public Sys::TObject {
  SYS_CLASS(TPathItem)
  friend void RegisterOpenApiTypes();

 public:
  TPathItem();
  ~TPathItem() override;

  // Each created on first read; owned.
  [[nodiscard]] TOperation& Get() { return TOperation::Return(FGet); }
  [[nodiscard]] TOperation& Post() { return TOperation::Return(FPost); }
  [[nodiscard]] TOperation& Put() { return TOperation::Return(FPut); }
  [[nodiscard]] TOperation& Delete() { return TOperation::Return(FDelete); }
  [[nodiscard]] TOperation& Options() { return TOperation::Return(FOptions); }
  [[nodiscard]] TOperation& Head() { return TOperation::Return(FHead); }
  [[nodiscard]] TOperation& Patch() { return TOperation::Return(FPatch); }
  [[nodiscard]] Sys::TObjectList<TParameter>& Parameters();

  // The operation of Method ("GET", "POST", "PUT", "DELETE", "OPTIONS", "HEAD", "PATCH",
  // compared case-sensitively); nullptr, with nothing created, for any other text.
  [[nodiscard]] TOperation* GetOperation(std::string_view Method);
  // A new, empty operation of Method in place of the one there (which is freed), so that
  // describing an operation again starts afresh while the other methods stay; nullptr,
  // with nothing changed, for a text GetOperation does not know.
  TOperation* NewOperation(std::string_view Method);

 private:
  // The slot of Method's operation; nullptr for a text GetOperation does not know.
  [[nodiscard]] std::unique_ptr<TOperation>* OperationSlot(std::string_view Method) noexcept;

  std::unique_ptr<TOperation> FGet;
  std::unique_ptr<TOperation> FPost;
  std::unique_ptr<TOperation> FPut;
  std::unique_ptr<TOperation> FDelete;
  std::unique_ptr<TOperation> FOptions;
  std::unique_ptr<TOperation> FHead;
  std::unique_ptr<TOperation> FPatch;
  std::unique_ptr<Sys::TObjectList<TParameter>> FParameters;
};

// Path items by path template ("/Customer({Id})"), owned, in insertion order.
class TPaths : public Sys::TObject, public Trelk::TOrderedObjectDictionary<std::string, TPathItem*> {
  SYS_CLASS(TPaths)
};

}  // namespace OpenAPI
