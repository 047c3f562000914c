// The connection shell and the link that follows a connection's lifetime.
#include "rest/model/Orvid.Web.Connection.h"

namespace Orvid {

// Gives each connection its own model from construction and keeps a link's borrowed pointer from
// outliving its connection.
TOrvidConnection::TOrvidConnection() : FModel(std::make_unique<TOrvidModel>()) {}

TOrvidConnection::~TOrvidConnection() = default;

void TOrvidConnectionLink::Set(TOrvidConnection* Value) {
  if (Value == FConnection) return;
  // Unregister while the old pointer is still held; after the assignment the old connection would
  // go on notifying this owner.
  if (FConnection) FConnection->RemoveFreeNotification(FOwner);
  FConnection = Value;
  if (FConnection) FConnection->FreeNotification(FOwner);
}

void TOrvidConnectionLink::Notification(Sys::TComponent* AComponent, Sys::TOperation Operation) noexcept {
  if (Operation == Sys::TOperation::opRemove && AComponent == FConnection) FConnection = nullptr;
}

}  // namespace Orvid
