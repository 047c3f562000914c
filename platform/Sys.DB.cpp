// Component free notification, field definitions and the dataset's open/close cycle.
#include "platform/Sys.DB.h"

#include <algorithm>

#include "platform/Sys.Collections.h"

namespace Sys {

TComponent::~TComponent() {
  // Each notified component drops its link before hearing of the removal.
  while (!FFreeNotifies.empty()) {
    TComponent* Other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Other->Unlink(this);
    Other->Notification(this, TOperation::opRemove);
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) != FFreeNotifies.end()) return;
  FFreeNotifies.push_back(AComponent);
  AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  Unlink(AComponent);
  AComponent->Unlink(this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::Unlink(TComponent* AComponent) { std::erase(FFreeNotifies, AComponent); }

TFieldDef* TFieldDefs::AddFieldDef() { return FItems.emplace_back(std::make_unique<TFieldDef>()).get(); }

TFieldDef& TFieldDefs::operator[](std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListIndexError(Index, Count());
  return *FItems[static_cast<std::size_t>(Index)];
}

void TDataSet::Open() {
  if (FActive) return;
  InternalOpen();
  FActive = IsCursorOpen();
}

void TDataSet::Close() {
  if (!FActive) return;
  FActive = false;
  InternalClose();
}

namespace {
TExceptionHandler& HandlerSlot() {
  static TExceptionHandler Handler;
  return Handler;
}
}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler Handler) { HandlerSlot() = std::move(Handler); }

const TExceptionHandler& ApplicationExceptionHandler() noexcept { return HandlerSlot(); }

}  // namespace Sys
