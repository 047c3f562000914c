// The object manager's performers: each runs one kind of command against the connection
// for one entity class. TAbstractSQLPerformer holds what every statement needs (connection,
// dialect, mapping, manager, execution listeners); TAbstractCommandPerformer adds the
// entity class with its table, columns and associations. The inserter, updater and deleter
// write one entity (one table instance of it per table of a joined-tables hierarchy); the
// selecter lives with the criteria (Corvane.Commands.Selecter).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.Sql.Commands.h"
#include "orm/core/Corvane.Sql.Generator.h"

namespace Corvane {

class TObjectManager;

// The performer an identifier generator is handed while an insert is being prepared.
class ICommandPerformer {
 public:
  virtual ~ICommandPerformer() = default;
};

// Told of every statement just before it runs.
class ICommandExecutionListener {
 public:
  virtual ~ICommandExecutionListener() = default;
  virtual void ExecutingCommand(const std::string& SQL, const TDBParams& Params) = 0;
};
using TCommandExecutionListeners = std::vector<std::shared_ptr<ICommandExecutionListener>>;

class TAbstractSQLPerformer {
 public:
  TAbstractSQLPerformer() = default;
  virtual ~TAbstractSQLPerformer() = default;
  TAbstractSQLPerformer(const TAbstractSQLPerformer&) = delete;
  TAbstractSQLPerformer& operator=(const TAbstractSQLPerformer&) = delete;

  void SetConnection(std::shared_ptr<IDBConnection> Value) { FConnection = std::move(Value); }
  void SetSQLGenerator(std::shared_ptr<ISQLGenerator> Value) { FSQLGenerator = std::move(Value); }
  void SetExplorer(TMappingExplorer* Value) noexcept { FExplorer = Value; }
  void SetEntityManager(TObjectManager* Value) noexcept { FManager = Value; }
  void AddExecutionListeners(const TCommandExecutionListeners& Listeners);

  [[nodiscard]] const std::shared_ptr<IDBConnection>& Connection() const noexcept { return FConnection; }
  [[nodiscard]] const std::shared_ptr<ISQLGenerator>& SQLGenerator() const noexcept { return FSQLGenerator; }
  [[nodiscard]] TMappingExplorer& Explorer() const noexcept { return *FExplorer; }
  [[nodiscard]] TObjectManager* EntityManager() const noexcept { return FManager; }
  [[nodiscard]] const TCommandExecutionListeners& ExecutionListeners() const noexcept { return FListeners; }

  // Runs a query; its rows.
  [[nodiscard]] std::shared_ptr<IDBResultSet> ExecuteQuery(const std::string& SQL, const TDBParams& Params);
  // Runs a statement without rows, prepared once per text for this manager; rows changed.
  std::int64_t Execute(const std::string& SQL, const TDBParams& Params);
  // The value of a result column of the current row in the form the field type reads:
  // Booleans as Booleans, dates and times as date values; Null stays Null.
  [[nodiscard]] static Sys::Variant ReadFieldValue(const IDBResultSet& ResultSet, int Index, Sys::TFieldType FieldType);
  [[nodiscard]] Sys::Variant ReadFieldValue(const IDBResultSet& ResultSet, std::string_view ColumnName,
                                            Sys::TFieldType FieldType) const;

 protected:
  void NotifyExecuting(const std::string& SQL, const TDBParams& Params) const;

 private:
  std::shared_ptr<IDBConnection> FConnection;
  std::shared_ptr<ISQLGenerator> FSQLGenerator;
  TMappingExplorer* FExplorer = nullptr;  // borrowed
  TObjectManager* FManager = nullptr;     // borrowed
  TCommandExecutionListeners FListeners;
};

// A performer bound to one entity class.
class TAbstractCommandPerformer : public TAbstractSQLPerformer, public ICommandPerformer {
 public:
  // Table instances of root performers carry this alias.
  static constexpr const char* RootAlias = TSelectCommand::RootAlias;

  virtual void SetClass(Sys::TClass Clazz);
  // A new reference to the class's table under this performer's alias.
  [[nodiscard]] virtual TSQLTable CreateSQLTable() const;

  [[nodiscard]] Sys::TClass EntityClass() const noexcept { return FEntityClass; }
  [[nodiscard]] const std::string& Alias() const noexcept { return FAlias; }
  void SetAlias(std::string Value) { FAlias = std::move(Value); }
  // The columns this performer's table instance holds for its class (for a single-table
  // hierarchy the columns of every class in it, for a joined-tables class those of its own
  // table), the discriminator first when there is one.
  [[nodiscard]] const std::vector<const TColumn*>& Columns() const noexcept { return FColumns; }
  [[nodiscard]] const std::vector<const TAssociation*>& Associations() const noexcept { return FAssociations; }
  [[nodiscard]] const TColumn* DiscriminatorColumn() const noexcept { return FDiscriminatorColumn; }
  // The discriminator values of the class and every class below it in its hierarchy.
  [[nodiscard]] const std::vector<Sys::Variant>& DiscriminatorValues() const noexcept { return FDiscriminatorValues; }
  // True for a sub-class of a joined-tables hierarchy.
  [[nodiscard]] bool HasPrimaryJoinColumn() const noexcept { return FHasPrimaryJoinColumn; }
  // List columns count only when their detail class is this performer's class.
  [[nodiscard]] bool ListColumnsOwnClassOnly() const noexcept { return FListColumnsOwnClassOnly; }
  void SetListColumnsOwnClassOnly(bool Value) noexcept { FListColumnsOwnClassOnly = Value; }
  // The mapped parent class, or nullptr.
  [[nodiscard]] Sys::TClass ParentClass() const noexcept { return FParentClass; }

 private:
  Sys::TClass FEntityClass = nullptr;
  Sys::TClass FParentClass = nullptr;
  std::string FAlias = RootAlias;
  const TMetaTable* FTable = nullptr;
  std::vector<const TColumn*> FColumns;
  std::vector<const TAssociation*> FAssociations;
  const TColumn* FDiscriminatorColumn = nullptr;
  std::vector<Sys::Variant> FDiscriminatorValues;
  bool FHasPrimaryJoinColumn = false;
  bool FListColumnsOwnClassOnly = false;
};

// One column value of a row to write.
struct TColumnValue {
  const TColumn* Column;
  Sys::Variant Value;
};

// Writes one row into the class's own table. For an identity column (RetrieveId) the
// value the database made is returned; Empty otherwise.
class TInserter final : public TAbstractCommandPerformer {
 public:
  Sys::Variant Insert(const std::vector<TColumnValue>& Values, const TColumn* IdentityColumn);

 private:
  // The statements of an insert of one list of columns, kept for the next insert of the
  // same columns.
  struct TPlan {
    std::vector<const TColumn*> Columns;  // in the order of the values
    const TColumn* IdentityColumn = nullptr;
    std::vector<std::string> ParamNames;  // one per column
    std::string SQL;
    bool QueryReturnsId = false;  // the insert itself answers the new key
    std::string LastIdSql;        // else what reads it back; empty when nothing does
    std::string TableName;
  };
  [[nodiscard]] const TPlan& PlanFor(const std::vector<TColumnValue>& Values, const TColumn* IdentityColumn);

  std::optional<TPlan> FPlan;  // of the last insert
};

// Writes the changed columns of one row of the class's own table, found by its id.
class TUpdater final : public TAbstractCommandPerformer {
 public:
  std::int64_t Update(const std::vector<TColumnValue>& Values, const std::vector<TColumnValue>& Keys);
};

// Deletes the rows of the class's own table whose key columns hold the values given.
class TDeleter final : public TAbstractCommandPerformer {
 public:
  std::int64_t Delete(const std::vector<TColumnValue>& Keys);
};

// Reads the next value of a sequence.
[[nodiscard]] Sys::Variant ReadSequenceValue(TAbstractSQLPerformer& Performer, const TSequence& Sequence);

}  // namespace Corvane
