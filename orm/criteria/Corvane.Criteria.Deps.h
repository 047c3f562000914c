// TEMPORARY: what the criteria need of the platform and the ORM core, until it lands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "orm/core/Corvane.Criteria.Exceptions.h"
#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Drivers.Utils.h"
#include "orm/core/Corvane.Sql.Generator.h"
#include "platform/Sys.FieldType.h"
#include "platform/Sys.Variant.h"
#include "platform/Sys.Value.h"

namespace Corvane {

using Sys::Variant;
using Sys::TValue;
using Sys::PTypeInfo;
using Sys::TClass;
using Sys::TObject;
using Sys::TFieldType;
using namespace Sys;  // ft* names

// Stateless pair of conversions between the two value carriers, each delegating to TValue itself,
// so code that calls them does not depend on how TValue wraps a Variant.
struct TValueConvert {
  static TValue VariantToValue(const Variant& V) { return TValue::FromVariant(V); }
  static Variant ValueToVariant(const TValue& V) { return V.AsVariant(); }
};

// A mapped column as plain data, fixed at construction because there are no setters. FieldType is
// the database side of the mapping and MemberType the C++ side; Name returns a reference into the
// object, so it is valid as long as the column lives.
class TColumn {
 public:
  TColumn(std::string AName, TFieldType AType, PTypeInfo AMemberType) : FName(std::move(AName)), FType(AType), FMemberType(AMemberType) {}
  const std::string& Name() const { return FName; }
  TFieldType FieldType() const { return FType; }
  PTypeInfo MemberType() const { return FMemberType; }
 private:
  std::string FName; TFieldType FType; PTypeInfo FMemberType;
};
class TAssociation {
 public:
  TAssociation(std::string AName, TClass ATarget) : FName(std::move(AName)), FTarget(ATarget) {}
  const std::string& Name() const { return FName; }
  TClass Target() const { return FTarget; }
 private:
  std::string FName; TClass FTarget;
};
// Free-function accessors that let calling code read a column or an association without naming its
// members, so a change to those classes can be absorbed here.
inline PTypeInfo ColumnValueType(const TColumn& C) { return C.MemberType(); }
inline TClass AssociationTarget(const TAssociation& A) { return A.Target(); }
inline const std::string& AssociationName(const TAssociation& A) { return A.Name(); }

class TMappingExplorer {
 public:
  virtual ~TMappingExplorer() = default;
  virtual const TColumn* GetColumnByPropertyName(TClass Class, std::string_view Name) = 0;
  virtual const TColumn* GetColumnByName(TClass Class, std::string_view Name) = 0;
  virtual std::vector<const TColumn*> GetIdColumns(TClass Class) = 0;
  virtual const TAssociation* GetAssociationByPropertyName(TClass Class, std::string_view Name) = 0;
  // Two overloads for the same conversion: this one takes the mapped column, the next one just a
  // member type, for a value that has no column to go with it.
  virtual Variant MemberScalarValueToDb(const TColumn& Column, const TValue& Value) = 0;
  virtual Variant MemberScalarValueToDb(PTypeInfo Type, const TValue& Value) = 0;
  virtual TFieldType ResolveFieldType(PTypeInfo Type, int Size) = 0;
};

// Forward declarations are enough here, since the manager uses both types just by reference or as
// the argument of a shared_ptr.
class TCriteria;
class ICriteriaCursor;
class TObjectManager {
 public:
  // Keeps the address of the explorer and takes no ownership, so the explorer must outlive the
  // manager.
  explicit TObjectManager(TMappingExplorer& E) : FExplorer(&E) {}
  virtual ~TObjectManager() = default;
  TMappingExplorer& Explorer() const { return *FExplorer; }
  virtual void List(TCriteria& Criteria, std::vector<TObject*>& Results) = 0;
  virtual std::shared_ptr<ICriteriaCursor> Open(TCriteria& Criteria, bool AutoDestroy) = 0;
 private:
  TMappingExplorer* FExplorer;
};

// Must leave by an exception: returning from a noreturn function is undefined behaviour, and
// callers may have no code after the call.
[[noreturn]] void RaiseResultsNotUnique(std::size_t Count);

}  // namespace Corvane
