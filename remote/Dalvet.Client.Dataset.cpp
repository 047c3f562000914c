// The connect cycle of the database contract.
#include "remote/Dalvet.Client.Dataset.h"

#include <algorithm>
#include <cstring>

namespace Dalvet {

void TQDatasetProvider::CopyValue(std::span<const std::uint8_t> Value, std::span<std::uint8_t> Buffer,
                                  std::int32_t Size) noexcept {
  const std::size_t Count = std::min({static_cast<std::size_t>(std::max(Size, 0)), Value.size(), Buffer.size()});
  if (Count > 0) std::memcpy(Buffer.data(), Value.data(), Count);
}

void TQDatasetProvider::WriteValue(std::span<const std::uint8_t> Value, Sys::TStream& Stream) {
  if (!Value.empty()) Stream.WriteBuffer(Value.data(), static_cast<std::int64_t>(Value.size()));
}

void TQDatabase::SetConnected(bool Value) {
  if (Value && ComponentState().Contains(Sys::TComponentStateFlag::csLoading)) {
    FStreamedConnected = true;
    return;
  }
  if (Value == GetConnected()) return;
  if (!Value) {
    DoDisconnect();
    return;
  }
  if (FBeforeConnect) FBeforeConnect(this);
  DoConnect();
  if (FAfterConnect) FAfterConnect(this);
}

void TQDatabase::Loaded() {
  Sys::TComponent::Loaded();
  if (FStreamedConnected) SetConnected(true);
}

bool TQDatabase::GetConnected() { return false; }

void TQDatabase::DoConnect() {}

void TQDatabase::DoDisconnect() {}

}  // namespace Dalvet
