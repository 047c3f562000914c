// Path items of the OpenAPI document model.
#include "rest/schema/openapi/OpenAPI.Classes.Path.h"

namespace OpenAPI {

// Keeps one owning slot per HTTP method and maps method texts to slots in a single place,
// OperationSlot(). GetOperation() fills an empty slot and keeps a full one, while NewOperation()
// puts in a fresh operation either way.
TPathItem::TPathItem() = default;
TPathItem::~TPathItem() = default;

Sys::TObjectList<TParameter>& TPathItem::Parameters() {
  if (!FParameters) FParameters = std::make_unique<Sys::TObjectList<TParameter>>();
  return *FParameters;
}

// Returns the slot's address, so that callers can tell an unknown method (null) from an operation
// not created yet (an empty slot).
std::unique_ptr<TOperation>* TPathItem::OperationSlot(std::string_view Method) noexcept {
  if (Method == "POST") return &FPost;
  if (Method == "GET") return &FGet;
  if (Method == "PUT") return &FPut;
  if (Method == "DELETE") return &FDelete;
  if (Method == "OPTIONS") return &FOptions;
  if (Method == "HEAD") return &FHead;
  if (Method == "PATCH") return &FPatch;
  return nullptr;
}

TOperation* TPathItem::GetOperation(std::string_view Method) {
  std::unique_ptr<TOperation>* Slot = OperationSlot(Method);
  return Slot ? &TOperation::Return(*Slot) : nullptr;
}

// Pointers and references to the operation held before dangle after this call.
TOperation* TPathItem::NewOperation(std::string_view Method) {
  std::unique_ptr<TOperation>* Slot = OperationSlot(Method);
  if (!Slot) return nullptr;
  *Slot = std::make_unique<TOperation>();
  return Slot->get();
}

}  // namespace OpenAPI
