// The small part of the platform's component and dataset framework that the REST model's
// browser-side shells and the remote database client stand on: components with free
// notification and a loading state, field definitions, statement parameters, a dataset
// that opens and closes through virtual hooks, and the application's exception handler.
// Records, fields and data access are not here.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.FieldType.h"
#include "platform/Sys.Sets.h"
#include "platform/Sys.Value.h"
#include "platform/Sys.Variant.h"

namespace Sys {

enum class TOperation : std::uint8_t { opInsert, opRemove };

// An event that only names its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum class TComponentStateFlag : std::uint8_t { csLoading };
using TComponentState = TEnumSet<TComponentStateFlag>;

// A component tells the components that asked for it (FreeNotification) when it is
// destroyed, through their Notification with opRemove. Links go both ways and are
// removed on either side's destruction. While it is read from its stored form its state
// holds csLoading: the reader calls Loading before it sets the properties and Loaded once
// they are all set. Not thread-safe.
class TComponent : public TObject {
 public:
  TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  ~TComponent() override;

  // AComponent is told when this component is destroyed.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  [[nodiscard]] TComponentState ComponentState() const noexcept { return FComponentState; }
  void Loading() noexcept { FComponentState.Include(TComponentStateFlag::csLoading); }
  // The end of loading; descendants finish what had to wait for every property.
  virtual void Loaded();

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void Unlink(TComponent* AComponent);

  std::vector<TComponent*> FFreeNotifies;  // not owned; each also holds this
  TComponentState FComponentState;
};

enum class TFieldAttribute : std::uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TEnumSet<TFieldAttribute>;

// The description of one field of a dataset.
class TFieldDef {
 public:
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] TFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(TFieldType Value) noexcept { FDataType = Value; }
  [[nodiscard]] std::int32_t Size() const noexcept { return FSize; }
  void SetSize(std::int32_t Value) noexcept { FSize = Value; }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  [[nodiscard]] TFieldAttributes Attributes() const noexcept { return FAttributes; }
  void SetAttributes(TFieldAttributes Value) noexcept { FAttributes = Value; }

 private:
  std::string FName;
  TFieldType FDataType = ftUnknown;
  std::int32_t FSize = 0;  // characters for text, bytes otherwise; 0 for fixed-size types
  bool FRequired = false;
  TFieldAttributes FAttributes;
};

// The field definitions of a dataset, in order; owns them.
class TFieldDefs {
 public:
  // A new, empty definition appended to the list (borrowed).
  TFieldDef* AddFieldDef();
  void Clear() noexcept { FItems.clear(); }
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // EListIndexError outside the list.
  [[nodiscard]] TFieldDef& operator[](std::int32_t Index) const;

 private:
  std::vector<std::unique_ptr<TFieldDef>> FItems;
};

// One named parameter of a statement. Setting a value on a parameter without a type gives
// it the type of the value (VarTypeToDataType).
class TParam {
 public:
  TParam() = default;
  TParam(std::string AName, TFieldType ADataType) : FName(std::move(AName)), FDataType(ADataType) {}

  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  [[nodiscard]] TFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(TFieldType Value) noexcept { FDataType = Value; }
  [[nodiscard]] const Variant& Value() const noexcept { return FValue; }
  void SetValue(Variant Value);
  // Null (or never set).
  [[nodiscard]] bool IsNull() const noexcept { return FValue.IsNull() || FValue.IsEmpty(); }
  // Makes the value Null; the type stays.
  void Clear() noexcept { FValue = Variant::Null(); }

 private:
  std::string FName;
  TFieldType FDataType = ftUnknown;
  Variant FValue = Variant::Null();
};

// The parameters of a statement, in order; owns them. Names are compared without regard
// to case.
class TParams {
 public:
  // A new parameter appended to the list (borrowed; valid until the list is cleared).
  TParam& CreateParam(TFieldType DataType, std::string Name);
  void Clear() noexcept { FItems.clear(); }
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
  // EListIndexError outside the list.
  [[nodiscard]] TParam& operator[](std::int32_t Index) const;
  // The first parameter of that name; nullptr when none.
  [[nodiscard]] TParam* FindParam(std::string_view Name) const noexcept;

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

// The field type of a value's kind: varInteger ftInteger, varInt64 ftLargeint, varDouble
// ftFloat, varString ftWideString, a byte array ftBlob, ... ; ftUnknown for Empty and Null.
[[nodiscard]] TFieldType VarTypeToDataType(TVarType VarType) noexcept;

enum class TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };

// A dataset: field definitions and the open/close cycle. Open runs InternalOpen and is
// active when IsCursorOpen then says so; Close runs InternalClose on an active dataset.
// InternalHandleException is what a dataset does with an exception it catches.
class TDataSet : public TComponent {
 public:
  [[nodiscard]] TFieldDefs& FieldDefs() noexcept { return FFieldDefs; }
  [[nodiscard]] bool Active() const noexcept { return FActive; }
  void Open();
  void Close();

 protected:
  [[nodiscard]] virtual bool IsCursorOpen() = 0;
  [[nodiscard]] virtual TGetResult GetRecord(std::vector<std::uint8_t>& Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException() = 0;

 private:
  TFieldDefs FFieldDefs;
  bool FActive = false;
};

// The application's handler of exceptions that reach the event loop; empty when none is
// installed. Called inside a catch block: std::current_exception() is the exception.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TExceptionHandler Handler);
[[nodiscard]] const TExceptionHandler& ApplicationExceptionHandler() noexcept;

}  // namespace Sys
