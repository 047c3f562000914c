// The connect cycle of the database contract.
#include "remote/Dalvet.Client.Dataset.h"

namespace Dalvet {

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
