// The web dataset shell: following its connection is all it does natively.
#include "rest/model/Orvid.Web.Dataset.h"

namespace Orvid {

void TOrvidWebDataSet::SetConnection(TOrvidConnection* Value) {
  if (Value == FConnection.Get()) return;
  Close();
  FConnection.Set(Value);
}

void TOrvidWebDataSet::Notification(Sys::TComponent* AComponent, Sys::TOperation Operation) {
  TOrvidJsonDataset::Notification(AComponent, Operation);
  FConnection.Notification(AComponent, Operation);
}

}  // namespace Orvid
