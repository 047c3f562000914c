// Component free notification, field definitions and the dataset's open/close cycle.
#include "platform/Sys.DB.h"

#include <algorithm>

#include "platform/Sys.Collections.h"
#include "platform/Sys.Text.h"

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

void TComponent::Loaded() { FComponentState.Exclude(TComponentStateFlag::csLoading); }

void TComponent::Unlink(TComponent* AComponent) { std::erase(FFreeNotifies, AComponent); }

TFieldDef* TFieldDefs::AddFieldDef() { return FItems.emplace_back(std::make_unique<TFieldDef>()).get(); }

TFieldDef& TFieldDefs::operator[](std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListIndexError(Index, Count());
  return *FItems[static_cast<std::size_t>(Index)];
}

void TParam::SetValue(Variant Value) {
  if (FDataType == ftUnknown) FDataType = VarTypeToDataType(Value.VarType());
  FValue = std::move(Value);
}

TParam& TParams::CreateParam(TFieldType DataType, std::string Name) {
  return *FItems.emplace_back(std::make_unique<TParam>(std::move(Name), DataType));
}

TParam& TParams::operator[](std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListIndexError(Index, Count());
  return *FItems[static_cast<std::size_t>(Index)];
}

TParam* TParams::FindParam(std::string_view Name) const noexcept {
  for (const auto& Item : FItems)
    if (SameText(Item->Name(), Name)) return Item.get();
  return nullptr;
}

TFieldType VarTypeToDataType(TVarType VarType) noexcept {
  if (VarType == (varArray | varByte)) return ftBlob;
  switch (VarType) {
    case varShortInt: return ftShortint;
    case varByte: return ftByte;
    case varSmallint: return ftSmallint;
    case varWord: return ftWord;
    case varInteger: return ftInteger;
    case varUInt32: return ftLongWord;
    case varInt64:
    case varUInt64: return ftLargeint;
    case varSingle: return ftSingle;
    case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varString: return ftWideString;
    case varFMTBcd: return ftFMTBcd;
    case varSQLTimeStamp: return ftTimeStamp;
    default: return ftUnknown;
  }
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
