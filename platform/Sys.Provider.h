// The provider side of the dataset framework: the interface through which a dataset is
// driven as the source of a provider (commands, parameters, keys and indexes,
// transactions, applying a change and reporting its failure), and the resolver that
// applies one changed record to such a source with generated SQL when the source does
// not apply it itself.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Sys.DB.h"
#include "platform/Sys.Exceptions.h"

namespace Sys {

enum class TUpdateKind : std::uint8_t { ukModify, ukInsert, ukDelete };
enum class TPSCommandType : std::uint8_t { ctUnknown, ctQuery, ctTable, ctStoredProc, ctSelect };

// A change that did not reach the database as it should: the record changed or vanished
// there, the statement touched more than one row, or the database refused it. Context
// says where it happened, ErrorCode is the database's code (-1: none), PreviousError the
// code of the error before it in the same apply (0: none), and OriginalException the
// error it was made from (null when none).
class EUpdateError : public EDatabaseError {
  SYS_EXCEPTION_CLASS(EUpdateError, EDatabaseError)

 public:
  explicit EUpdateError(std::string Message, std::string Context = {}, std::int32_t ErrorCode = -1,
                        std::int32_t PreviousError = 0, std::exception_ptr OriginalException = nullptr)
      : EDatabaseError(std::move(Message)),
        FContext(std::move(Context)),
        FErrorCode(ErrorCode),
        FPreviousError(PreviousError),
        FOriginalException(std::move(OriginalException)) {}

  [[nodiscard]] const std::string& Context() const noexcept { return FContext; }
  [[nodiscard]] std::int32_t ErrorCode() const noexcept { return FErrorCode; }
  [[nodiscard]] std::int32_t PreviousError() const noexcept { return FPreviousError; }
  [[nodiscard]] const std::exception_ptr& OriginalException() const noexcept { return FOriginalException; }

 private:
  std::string FContext;
  std::int32_t FErrorCode;
  std::int32_t FPreviousError;
  std::exception_ptr FOriginalException;
};

// A dataset as a provider's source.
class IProviderSupport {
 public:
  virtual ~IProviderSupport() = default;

  // Runs a statement without a result; the count of rows it changed (-1: unknown).
  virtual std::int32_t PSExecuteStatement(std::string_view SQL, const TParams* Params) = 0;
  // Runs a query; ResultSet receives the open result (the caller owns it); its record count.
  virtual std::int32_t PSExecuteStatement(std::string_view SQL, const TParams* Params,
                                          std::unique_ptr<TDataSet>& ResultSet) = 0;
  [[nodiscard]] virtual std::string PSGetCommandText() = 0;
  virtual void PSSetCommandText(std::string_view Text) = 0;
  [[nodiscard]] virtual TPSCommandType PSGetCommandType() { return TPSCommandType::ctUnknown; }
  // ";"-separated names of the key fields.
  [[nodiscard]] virtual std::string PSGetKeyFields() = 0;
  // The order the source's rows come in, and its indexes of the kinds asked for (all
  // when IndexTypes is empty); the caller owns them; nullptr when the source knows none.
  [[nodiscard]] virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() = 0;
  [[nodiscard]] virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions IndexTypes) = 0;
  [[nodiscard]] virtual std::string PSGetTableName() = 0;
  [[nodiscard]] virtual std::string PSGetQuoteChar() = 0;
  [[nodiscard]] virtual TParams* PSGetParams() = 0;
  virtual void PSSetParams(const TParams& AParams) = 0;
  [[nodiscard]] virtual bool PSInTransaction() = 0;
  virtual void PSStartTransaction() = 0;
  virtual void PSEndTransaction(bool Commit) = 0;
  virtual void PSExecute() = 0;
  virtual void PSReset() = 0;
  // True when the source applied the change of Delta's current record itself.
  virtual bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) = 0;
  // The EUpdateError to report for E, which failed an apply after Prev (nullptr: none).
  // Called while E is being handled. By default: E's message, and E's context and code
  // when E is an EUpdateError (else none and -1); PreviousError is Prev's code (0 when
  // none) and OriginalException the exception being handled.
  [[nodiscard]] virtual EUpdateError PSGetUpdateException(const Exception& E, const EUpdateError* Prev);
  // The condition that holds where Column still holds Field's old value Old (never null),
  // with the parameters it names added to Params; ParamName is free there, and further
  // names come from UniqueParamName. By default Column = :ParamName, one parameter of the
  // field's type. A source that knows how its database keeps a type (dates as text, times
  // finer than the client holds them) compares in that form.
  [[nodiscard]] virtual std::string PSGetOldValueCondition(const TField& Field, const std::string& Column,
                                                           const Variant& Old, const std::string& ParamName,
                                                           TParams& Params);
  [[nodiscard]] virtual bool PSIsSQLBased() = 0;
  [[nodiscard]] virtual bool PSIsSQLSupported() = 0;
};

// Base, or Base with the lowest number from 2 up appended, whichever no parameter of
// Params has (names compared without regard to case).
[[nodiscard]] std::string UniqueParamName(const TParams& Params, std::string_view Base);

// Applies the change of Delta's current record (values and old values of its data
// fields, Delta being in its edit or insert state, or browsing a record to delete) to
// Source, inside a transaction of Source's own unless one is running. The source's
// PSUpdateRecord goes first; when it does not apply the change, SQL is made for the
// source's table: an update sets the changed fields and a delete removes the row. The
// row is found by its key where the key is known (Source's PSGetKeyFields, else its
// primary or unique index, else Delta's fields flagged pfInKey): then a row someone else
// changed is still found, one someone removed is not. Without a key every non-blob data
// field flagged pfInWhere must still hold its old value, so a row changed or removed by
// someone else is not touched. Old values are compared through Source's
// PSGetOldValueCondition. An insert names the non-null fields. Exactly one row must be
// affected, otherwise EUpdateError. Any failure rolls the own transaction back and is
// raised as Source's PSGetUpdateException of it (EAbort and foreign exceptions as they are).
void ApplyRecordUpdate(IProviderSupport& Source, TUpdateKind UpdateKind, TDataSet& Delta);

}  // namespace Sys
