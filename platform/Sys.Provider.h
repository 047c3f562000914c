// The provider side of the dataset framework: the interface through which a dataset is
// driven as the source of a provider (commands, parameters, transactions, applying a
// change), and the resolver that applies one changed record to such a source with
// generated SQL when the source does not apply it itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Sys.DB.h"
#include "platform/Sys.Exceptions.h"

namespace Sys {

enum class TUpdateKind : std::uint8_t { ukModify, ukInsert, ukDelete };
enum class TPSCommandType : std::uint8_t { ctUnknown, ctQuery, ctTable, ctStoredProc, ctSelect };

// A change that did not reach the database as it should: the record changed or vanished
// there, or the statement touched more than one row.
SYS_DECLARE_EXCEPTION(EUpdateError, EDatabaseError);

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
  [[nodiscard]] virtual bool PSIsSQLBased() = 0;
  [[nodiscard]] virtual bool PSIsSQLSupported() = 0;
};

// Applies the change of Delta's current record (values and old values of its data
// fields, Delta being in its edit or insert state, or browsing a record to delete) to
// Source, inside a transaction of Source's own unless one is running. The source's
// PSUpdateRecord goes first; when it does not apply the change, SQL is made for the
// source's table: an update sets the changed fields and a delete removes the row, each
// where every non-blob data field still holds its old value, so a row changed or removed
// by someone else is not touched; an insert names the non-null fields. Exactly one row
// must be affected, otherwise EUpdateError and the own transaction rolls back.
void ApplyRecordUpdate(IProviderSupport& Source, TUpdateKind UpdateKind, TDataSet& Delta);

}  // namespace Sys
