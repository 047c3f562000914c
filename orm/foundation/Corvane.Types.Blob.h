// Blob members: TBlob holds binary data that, for a member mapped as lazy, is read from the
// database on first access through an IBlobController of the object manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Sys.Streams.h"
#include "platform/Sys.Variant.h"

namespace Corvane {

// What a lazy blob points at.
class IBlobInfo {
 public:
  virtual ~IBlobInfo() = default;
  [[nodiscard]] virtual std::string ClassName() const = 0;  // class that declares the member
  [[nodiscard]] virtual std::string MemberName() const = 0;
  [[nodiscard]] virtual Sys::Variant Key() const = 0;  // id of the owner
};

// Reads the data of one lazy blob.
class IBlobController {
 public:
  virtual ~IBlobController() = default;
  // The data; Null when the database holds none.
  [[nodiscard]] virtual Sys::Variant ReadBlob() = 0;
  [[nodiscard]] virtual std::shared_ptr<IBlobInfo> BlobInfo() = 0;
  virtual void AfterLoad() = 0;
};

// Binary data, possibly not read yet. A value type; copies share a pending controller.
class TBlob {
 public:
  TBlob() = default;
  explicit TBlob(Sys::TBytes Data) : FData(std::move(Data)), FIsNull(false) {}

  // The data (read now when it is not yet).
  [[nodiscard]] const Sys::TBytes& AsBytes();
  void SetAsBytes(Sys::TBytes Value);
  [[nodiscard]] std::int64_t Size() { return static_cast<std::int64_t>(AsBytes().size()); }
  // True when the data is at hand: nothing is left to read.
  [[nodiscard]] bool Available() const noexcept { return FController == nullptr; }
  [[nodiscard]] bool IsNull();
  // No data (a database null); a pending read is dropped.
  void Clear();
  void SaveToStream(Sys::TStream& Stream);

  [[nodiscard]] const std::shared_ptr<IBlobController>& Controller() const noexcept { return FController; }
  void SetController(std::shared_ptr<IBlobController> Value) noexcept { FController = std::move(Value); }

 private:
  void Load();

  Sys::TBytes FData;
  bool FIsNull = true;
  std::shared_ptr<IBlobController> FController;
};

// Registers TBlob as a member type ("Corvane.TBlob"); safe to call more than once.
void RegisterBlobType();

}  // namespace Corvane
