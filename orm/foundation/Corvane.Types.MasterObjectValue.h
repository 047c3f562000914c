// The master-object value: when a detail entity is saved, which master object and which
// collection member of that master it belongs to. Travels with the insert events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Sys {
class TObject;
}

namespace Corvane {

// What is to happen to the detail in the master's collection.
enum class TMasterObjectAction : std::uint8_t { None, Include, Exclude };

// Told by the object manager when a detail joins or leaves a master's collection.
class IMasterObjectNotifier {
 public:
  virtual ~IMasterObjectNotifier() = default;
  virtual void DetailIncluded(Sys::TObject* Master, Sys::TObject* Detail) = 0;
  virtual void DetailExcluded(Sys::TObject* Master, Sys::TObject* Detail) = 0;
};

// A value type; copied on assignment. Borrows the master object.
struct TMasterObjectValue {
  Sys::TObject* FMasterObject = nullptr;  // the master entity, or null
  std::string FMasterAssocMember;         // the master's collection member that holds the detail
  TMasterObjectAction FMasterObjectAction = TMasterObjectAction::None;
  std::shared_ptr<IMasterObjectNotifier> FNotifier;  // the party to notify, or null

  [[nodiscard]] Sys::TObject* MasterObject() const noexcept { return FMasterObject; }
  [[nodiscard]] const std::string& MasterAssocMember() const noexcept { return FMasterAssocMember; }
  [[nodiscard]] TMasterObjectAction MasterObjectAction() const noexcept { return FMasterObjectAction; }
  [[nodiscard]] const std::shared_ptr<IMasterObjectNotifier>& Notifier() const noexcept { return FNotifier; }
};

// The value that stands for "no master": no object, no member, None, no notifier.
[[nodiscard]] TMasterObjectValue DummyMasterObject();

}  // namespace Corvane
