// The connection component of browser-side forms: the server URL and the model loaded
// from it. Loading works only in a browser build; here LoadModel does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Sys.DB.h"
#include "rest/model/Orvid.Model.Classes.h"

namespace Orvid {

using Sys::TNotifyEvent;

// Owns its model, which stays empty in this build. Not thread-safe.
class TOrvidConnection : public Sys::TComponent {
 public:
  TOrvidConnection();
  ~TOrvidConnection() override;

  [[nodiscard]] const std::string& URL() const noexcept { return FURL; }
  void SetURL(std::string Value) { FURL = std::move(Value); }
  [[nodiscard]] const TNotifyEvent& OnModelLoad() const noexcept { return FOnModelLoad; }
  void SetOnModelLoad(TNotifyEvent Value) { FOnModelLoad = std::move(Value); }
  [[nodiscard]] TOrvidModel* Model() const noexcept { return FModel.get(); }

  void LoadModel() {}

 private:
  std::string FURL;
  TNotifyEvent FOnModelLoad;
  std::unique_ptr<TOrvidModel> FModel;  // never null
};

// Holds a connection that may be destroyed first: registers for its free notification
// and forgets it when told. Shared by the client and the web dataset.
class TOrvidConnectionLink {
 public:
  explicit TOrvidConnectionLink(Sys::TComponent& AOwner) noexcept : FOwner(&AOwner) {}
  TOrvidConnectionLink(const TOrvidConnectionLink&) = delete;
  TOrvidConnectionLink& operator=(const TOrvidConnectionLink&) = delete;

  [[nodiscard]] TOrvidConnection* Get() const noexcept { return FConnection; }
  void Set(TOrvidConnection* Value);
  // Call from the owner's Notification.
  void Notification(Sys::TComponent* AComponent, Sys::TOperation Operation) noexcept;

 private:
  Sys::TComponent* FOwner;                  // not owned: the component holding the link
  TOrvidConnection* FConnection = nullptr;  // not owned
};

}  // namespace Orvid
