/*
 * Readers call Load first, which fetches pending data through the controller and then drops it, so
 * later reads use FData. SetAsBytes and Clear drop the controller without reading, so a pending
 * load cannot overwrite the new content.
 */
#include "orm/foundation/Corvane.Types.Blob.h"

#include <mutex>

#include "platform/Sys.Rtti.h"

namespace Corvane {

void TBlob::Load() {
  if (!FController) return;
  // Dropped only after a successful read, so a failed one can be repeated.
  std::shared_ptr<IBlobController> Controller = FController;
  const Sys::Variant Value = Controller->ReadBlob();
  FIsNull = Value.IsNull() || Value.IsEmpty();
  FData = FIsNull ? Sys::TBytes{} : Value.AsBytes();
  FController.reset();
  // The local pointer keeps the controller alive for this call, which already sees the blob as
  // available.
  Controller->AfterLoad();
}

const Sys::TBytes& TBlob::AsBytes() {
  Load();
  return FData;
}

void TBlob::SetAsBytes(Sys::TBytes Value) {
  FController.reset();
  FData = std::move(Value);
  FIsNull = false;
}

bool TBlob::IsNull() {
  Load();
  return FIsNull;
}

void TBlob::Clear() {
  FController.reset();
  FData.clear();
  FIsNull = true;
}

void TBlob::SaveToStream(Sys::TStream& Stream) {
  const Sys::TBytes& Data = AsBytes();
  if (!Data.empty()) (void)Stream.Write(Data.data(), static_cast<std::int64_t>(Data.size()));
}

void RegisterBlobType() {
  static std::once_flag Once;
  std::call_once(Once, [] { (void)Sys::RegisterRecord<TBlob>("Corvane.TBlob"); });
}

}  // namespace Corvane
