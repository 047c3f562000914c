// Operations of the OpenAPI document model.
#include "rest/schema/openapi/OpenAPI.Classes.Operation.h"

namespace OpenAPI {

// Builds up the parts of one operation. The parameter list is made here, since Parameters()
// dereferences it without a test, while responses and security are created by their getters on the
// first call.
TOperation::TOperation() : FParameters(std::make_unique<Sys::TObjectList<TParameter>>()) {}

TOperation::~TOperation() = default;

TResponses& TOperation::Responses() {
  if (!FResponses) FResponses = std::make_unique<TResponses>();
  return *FResponses;
}

TSecurityRequirements& TOperation::Security() {
  if (!FSecurity) FSecurity = std::make_unique<TSecurityRequirements>();
  return *FSecurity;
}

TParameter& TOperation::AddParameter(std::string Name, TLocation Location, std::unique_ptr<Orvid::TJsonSchema> Schema,
                                     std::string Description, bool Required) {
  auto Parameter =
      std::make_unique<TParameter>(std::move(Name), Location, std::move(Schema), std::move(Description), Required);
  // Taken before release() empties the smart pointer; from then on the list owns the parameter.
  TParameter& Result = *Parameter;
  FParameters->Add(Parameter.release());
  return Result;
}

TParameter& TOperation::BodyParameter(std::unique_ptr<Orvid::TJsonSchema> Schema, std::string Description) {
  return AddParameter("body", TLocation::Body, std::move(Schema), std::move(Description), true);
}

// Takes the owning pointer by reference so that a new operation lands in the caller's own slot.
TOperation& TOperation::Return(std::unique_ptr<TOperation>& Operation) {
  if (!Operation) Operation = std::make_unique<TOperation>();
  return *Operation;
}

}  // namespace OpenAPI
