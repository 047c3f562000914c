// Resource path solver: the path segments after a REST module's base URL, classified
// against the model as one resource (service document, entity set, entity, property,
// navigation, reference, service operation, ...). Turning a recorded error into a
// response, converting the key text and choosing an action by HTTP method are the
// request handler's work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/Tavik.Uri.h"
#include "rest/model/Orvid.Model.Classes.h"

namespace Orvid {

enum class TOrvidResourceType : std::uint8_t {
  Error,
  EntitySet,
  Entity,
  SimpleProperty,
  CollectionProperty,
  EntityProperty,
  StreamProperty,
  PropertyValue,
  Metadata,
  ServiceDocument,
  Reference,
  Action,
  EntitySchema,
  Model
};

// One single-valued navigation step of a resource path; borrows its property from the model.
class TNavigationPathItem : public Sys::TObject {
 public:
  explicit TNavigationPathItem(TOrvidNavigationProperty* ANavProp) noexcept : FNavProp(ANavProp) {}

  [[nodiscard]] TOrvidNavigationProperty* NavProp() const noexcept { return FNavProp; }

 private:
  TOrvidNavigationProperty* FNavProp;  // not owned
};

// The path taken from the entity set of the first segment: its raw key text and the
// navigation steps that follow. Owns its steps.
class TResourcePath : public Sys::TObject {
 public:
  using TNavPath = std::vector<std::unique_ptr<TNavigationPathItem>>;

  // The text between the parentheses of the first segment, not converted; empty when
  // the segment has no key.
  [[nodiscard]] const std::string& Key() const noexcept { return FKey; }
  void SetKey(std::string Value) { FKey = std::move(Value); }
  [[nodiscard]] const TNavPath& NavPath() const noexcept { return FNavPath; }
  [[nodiscard]] TNavPath& NavPath() noexcept { return FNavPath; }

 private:
  TNavPath FNavPath;
  std::string FKey;
};

// One per request; not thread-safe. Owns its copy of the segments and the paths it
// builds; borrows the model, which must be prepared and outlive it.
//
//   TOrvidResourceInfo Info(Model, Module.GetRelativeSegments(Request.Uri()));
//   Info.Solve();
//   if (Info.ResourceType() == TOrvidResourceType::Error) ... Info.ErrorCode(), Info.ErrorMessage()
//
// Solving never raises for a bad path: it records an HTTP status and a message, leaves
// ResourceType at Error and keeps whatever it had found before (entity set, path).
class TOrvidResourceInfo : public Sys::TObject {
 public:
  using TPaths = std::vector<std::unique_ptr<TResourcePath>>;

  TOrvidResourceInfo(const TOrvidModel& AModel, std::vector<std::string> ASegments);
  TOrvidResourceInfo(const TOrvidResourceInfo&) = delete;
  TOrvidResourceInfo& operator=(const TOrvidResourceInfo&) = delete;

  // Classifies the segments. The first call consumes them; later calls keep that result.
  void Solve();

  [[nodiscard]] TOrvidResourceType ResourceType() const noexcept { return FResourceType; }
  // At most one path: the one of the first segment's entity set.
  [[nodiscard]] const TPaths& Path() const noexcept { return FPath; }
  [[nodiscard]] TOrvidEntitySet* EntitySet() const noexcept { return FEntitySet; }
  [[nodiscard]] TOrvidNavigationProperty* ReferenceNavProp() const noexcept { return FReferenceNavProp; }
  [[nodiscard]] TOrvidSimpleProperty* FinalProp() const noexcept { return FFinalProp; }
  [[nodiscard]] TOrvidNavigationProperty* FinalCollection() const noexcept { return FFinalCollection; }
  // The candidate operations (borrowed): one controller's actions of one name.
  [[nodiscard]] const std::vector<TOrvidAction*>& Actions() const noexcept { return FActions; }
  [[nodiscard]] const std::string& ErrorMessage() const noexcept { return FErrorMessage; }
  // The HTTP status of the error; 0 when there is none.
  [[nodiscard]] std::int32_t ErrorCode() const noexcept { return FErrorCode; }
  [[nodiscard]] bool Solved() const noexcept { return FSolved; }
  // True when the path ends in $count.
  [[nodiscard]] bool IsCount() const noexcept { return FIsCount; }

 private:
  void SolveEntitySet();
  void SolveEntity(const TOrvidEntityType* EntityType);
  void FinishAsEntity();
  void SolveProperty(TOrvidSimpleProperty* Prop);
  void SolveNavigationProperty(TOrvidNavigationProperty* NavProp);
  void SolveController(const TOrvidController& Controller);
  // True when exactly one segment remains and it is Word (without regard to case).
  [[nodiscard]] bool IsLast(std::string_view Word) const;
  void SetError(std::int32_t Code, std::string Message);
  [[nodiscard]] TResourcePath& CurrentPath();

  Tavik::TUriSegmentStack FSegments;  // the segments not yet consumed
  TPaths FPath;
  const TOrvidModel& FModel;  // borrowed
  TOrvidResourceType FResourceType = TOrvidResourceType::Error;
  TOrvidEntitySet* FEntitySet = nullptr;                  // not owned
  TOrvidNavigationProperty* FReferenceNavProp = nullptr;  // not owned
  TOrvidSimpleProperty* FFinalProp = nullptr;             // not owned
  TOrvidNavigationProperty* FFinalCollection = nullptr;   // not owned
  std::vector<TOrvidAction*> FActions;                    // actions not owned
  std::string FErrorMessage;
  std::int32_t FErrorCode = 0;  // HTTP status; 0 while there is no error
  bool FSolved = false;
  bool FIsCount = false;
};

}  // namespace Orvid
