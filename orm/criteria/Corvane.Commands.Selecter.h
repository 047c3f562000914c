// TSelecter: runs a criteria against the database. It turns the criteria tree into one
// select command (the class's table, a select field per mapped column, left joins for
// eager associations, for associations that sub-criteria name and for joined-tables
// inheritance, the clause texts of the criteria builder, the discriminator filter and the
// paging), runs it and hands the rows out one by one as entities or, for a projection
// query, as TCriteriaResult rows. A root that lists each entity once keeps the joins of
// list associations, which repeat its rows, in a sub-select of the matching keys. It also
// loads the elements of a list association of one master through a second criteria. The
// object manager makes a new selecter per select.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orm/core/Corvane.Commands.Performers.h"
#include "orm/core/Corvane.IdentityMap.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/foundation/Corvane.Types.Proxy.h"

namespace Corvane {

SYS_DECLARE_EXCEPTION_MSG(ESelectAlreadyOpen, EOPFBaseException, "A select is already open on this selecter");
SYS_DECLARE_EXCEPTION_MSG(ESelectNotOpen, EOPFBaseException, "No select is open on this selecter");
SYS_DECLARE_EXCEPTION_MSG(ECursorNotFetching, EOPFBaseException, "The cursor has not been moved to a row");
SYS_DECLARE_EXCEPTION_MSG(ENilObjectReturned, EOPFBaseException, "The loader returned no object for the current row");

// A deferred proxy: its kind, its association and the foreign-key value.
struct TProxyTempInfo {
  TProxyTempInfo(TProxyType AProxyType, const TAssociation* AAssociation, Sys::Variant AFieldValue)
      : ProxyType(AProxyType), Association(AAssociation), FieldValue(std::move(AFieldValue)) {}
  TProxyType ProxyType;
  const TAssociation* Association;
  Sys::Variant FieldValue;
};

class TSelecter final : public TAbstractCommandPerformer {
 public:
  // The alias of one table instance of the statement.
  class TPathMapInfo {
   public:
    explicit TPathMapInfo(std::string AAlias) : Alias(std::move(AAlias)) {}
    std::string Alias;
  };

  // Resolves the property and column names of a criteria to columns of the statement's
  // table instances, from the path map of the selecter that built it.
  class TCriteriaSolver final : public ICriteriaSolver {
   public:
    explicit TCriteriaSolver(TSelecter& ASelecter) noexcept : FSelecter(&ASelecter) {}
    [[nodiscard]] std::string GetPropertySqlExpression(TCriteria& Criteria, std::string_view PropName) override;
    [[nodiscard]] std::string GetColumnSqlExpression(TCriteria& Criteria, std::string_view ColumnName) override;
    [[nodiscard]] TStringArray GetIdSqlExpressions(TCriteria& Criteria) override;

   private:
    [[nodiscard]] std::string InternalGetSqlExpression(TCriteria& Criteria, const TColumn& Column);
    TSelecter* FSelecter;  // borrowed
  };

  enum class TNavigationRestriction : std::uint8_t { None, Parent, Children };

  // How a table instance of the statement came in; the loader walks these.
  enum class TInstanceKind : std::uint8_t { Root, Ancestor, SubClass, Association };
  struct TTableInstance {
    std::string Alias;
    Sys::TClass Class = nullptr;
    TInstanceKind Kind = TInstanceKind::Root;
    int Owner = -1;  // the instance it is joined to
    const TAssociation* Association = nullptr;
    std::vector<std::pair<const TColumn*, int>> Fields;  // column and its select-field position
    int PresenceField = -1;                              // sub-class tables: a key column, null when no row
  };

  TSelecter() = default;
  ~TSelecter() override;

  // Fills the command and the parameter list from the criteria.
  void BuildCommand(TCriteria& ACriteria, TSelectCommand& Command, TDBParams& Params);
  // A new selecter for Clazz sharing this one's connection, dialect, mapping, manager and
  // listeners; the caller owns it.
  [[nodiscard]] std::unique_ptr<TSelecter> CreateAnotherSelecter(Sys::TClass Clazz) const;

  // Select operations.
  void SelectBegin(TCriteria& ACriteria);
  [[nodiscard]] bool SelectNext();
  // An entity (owned by the object manager) or, for a projection query, a new row that
  // the caller owns.
  [[nodiscard]] Sys::TObject* SelectFetch();
  void SelectEnd();
  // Appends to ResultList every element of the list member Member of the master with key
  // MasterKey, in the association's mapped order.
  void SelectDetails(const TRttiOptimization& Member, const Sys::Variant& MasterKey,
                     std::vector<Sys::TObject*>& ResultList, std::int32_t Depth, bool DoRefresh);
  // The value of a column of this selecter's table instance in the current row.
  [[nodiscard]] Sys::Variant ReadFieldFromResultset(const IDBResultSet& ResultSet, const TColumn& Col) const;

  // The row loader: builds (or, when Refresh, reads again) the entity of the current row
  // held by the table instance Instance; nullptr when that instance holds no row.
  [[nodiscard]] Sys::TObject* ReadObject(const IDBResultSet& ResultSet, int Instance, std::int32_t Depth, bool Refresh);

  [[nodiscard]] const std::vector<TTableInstance>& TableInstances() const noexcept { return Root().FInstances; }
  // Fills the conditions and mapped order of a detail criteria (exposed for the manager).
  void DefineDetailsCriteria(TCriteria& Details, const TRttiOptimization& Member, const Sys::Variant& MasterKey);

 private:
  class TSelectCursor {
   public:
    std::shared_ptr<IDBResultSet> FResultSet;
    std::unique_ptr<TSelectCommand> FCommand = std::make_unique<TSelectCommand>();
    TCriteria* FCriteria = nullptr;  // borrowed
    bool FFetching = false;
  };

  void AddFieldsAndAssociations(TSelectCommand& Command, TCriteria* C, std::int32_t Depth, const std::string& Path,
                                bool AddFields, TNavigationRestriction R, bool AddPathEntries);
  void AddFieldsForJoinedTablesInheritance(TSelectCommand& Command, TCriteria* C, std::int32_t Depth,
                                           const std::string& Path, bool AddFields, TNavigationRestriction R,
                                           bool AddPathEntries);
  void AddJoin(Sys::TClass K, TSelectCommand& Command, TCriteria* C, const std::vector<const TColumn*>& JoinColumns,
               std::int32_t Depth, const std::string& Path, bool AddFields, TNavigationRestriction R,
               bool AddPathEntries, TInstanceKind Kind, const TAssociation* Association);
  void AddDiscrFilterIfNecessary(TSelectCommand& Command, TDBParams& Params);
  // For a root that lists each entity once: moves the joins of list associations and the
  // conditions into a sub-select of the matching keys, so the rows are not repeated.
  void FilterByMatchingKeys(TCriteria& ACriteria, TSelectCommand& Command);
  void AddSelectField(TSelectCommand& Command, const TColumn& Column);
  [[nodiscard]] std::unique_ptr<TSelecter> CreateChildSelecter(Sys::TClass Clazz);
  void AddPathMapEntry(const std::string& Path);
  [[nodiscard]] TPathMapInfo* GetPathMapEntry(const std::string& Path, Sys::TClass Clazz);
  [[nodiscard]] std::string PathMapKey(const std::string& Path, Sys::TClass Clazz) const;
  [[nodiscard]] std::map<std::string, std::unique_ptr<TPathMapInfo>>& PathMap() { return Root().FIntPathMap; }
  [[nodiscard]] TSelecter& Root() noexcept { return FParent != nullptr ? FParent->Root() : *this; }
  [[nodiscard]] const TSelecter& Root() const noexcept { return FParent != nullptr ? FParent->Root() : *this; }
  [[nodiscard]] std::shared_ptr<IDBResultSet> ExecuteSelectSome(TSelectCommand& Command, TCriteria& C);
  // Points the table instances' field positions at the result columns named after them.
  void MapFieldPositions(const IDBResultSet& ResultSet, const TSelectCommand& Command);
  [[nodiscard]] Sys::TObject* ReadProjectionsObject(const IDBResultSet& ResultSet, TCriteria& C);

  // Loader helpers.
  [[nodiscard]] Sys::TClass ConcreteClass(const IDBResultSet& ResultSet, int Instance);
  void CollectGroup(int Instance, std::vector<int>& Group) const;
  [[nodiscard]] Sys::Variant GroupValue(const IDBResultSet& ResultSet, const std::vector<int>& Group,
                                        const TColumn* Column) const;

  // What the loader reads for one table instance holding an entity of one class, worked
  // out on the first row and reused for every later one.
  struct TLoadPlan {
    std::vector<int> Group;                                    // the instance and its inheritance joins
    std::vector<std::pair<const TColumn*, int>> IdFields;      // id columns and their positions
    std::vector<std::pair<const TColumn*, int>> MemberFields;  // plain columns and positions
    std::vector<int> MemberIndexes;                            // their positions alone
    std::vector<TMemberViewStore> MemberStores;                // how each stores its views
    // Where the member fields that take views lie in an entity of OffsetsOf, the class of
    // the first entity the plan filled (0 for the others); objects of that class only.
    Sys::TClass OffsetsOf = nullptr;
    std::vector<std::ptrdiff_t> MemberOffsets;
    int IdMember = -1;  // the member field that holds the one id column, or -1
    std::vector<const TAssociation*> Associations;
    std::vector<const TColumn*> LazyBlobs;  // read on first access, not with the row
    bool IdByMembers = false;               // MemberFields store every id member
  };
  // The id of one row.
  struct TRowId {
    TIdKey Key;          // for the identity map
    Sys::Variant Value;  // only when asked for
    int ViewIndex = -1;  // the column whose integer view gave the key, or -1
    TDBFieldView View;   // that view, for the member loop to store without reading again
  };
  // Reads the row's id; false when the row holds none (a left join that found nothing).
  [[nodiscard]] bool ReadId(const IDBResultSet& ResultSet, const TLoadPlan& Plan, bool WantValue, TRowId& Id) const;
  [[nodiscard]] TLoadPlan& LoadPlan(int Instance, Sys::TClass Clazz);

  TSelecter* FParent = nullptr;                                      // borrowed; null for the root
  std::vector<std::size_t> FRepeatingJoins;                          // root only: joins of list associations and below
  int FRepeatingDepth = 0;                                           // root only: list-association joins being added
  std::map<std::string, std::unique_ptr<TPathMapInfo>> FIntPathMap;  // only the root's is used
  std::unique_ptr<TSelectCursor> FCurrentCursor;
  std::vector<TTableInstance> FInstances;  // only the root's is used
  int FInstance = 0;                       // this selecter's entry in the root's instances
  std::map<std::pair<int, Sys::TClass>, std::unique_ptr<TLoadPlan>> FLoadPlans;
  // Root only: the views of the member columns of the row being read, reused from row to
  // row (a row's views are stored before any association reads a row of its own).
  std::vector<TDBFieldView> FRowViews;
  // Per table instance (root only): 1 when its rows are all of its own class (no sub-class
  // tables, no discriminator), 0 when each row tells, -1 not worked out yet.
  std::vector<std::int8_t> FOwnClassOnly;
  struct {
    int Instance = -1;
    Sys::TClass Class = nullptr;
    TLoadPlan* Plan = nullptr;
  } FLastPlan;  // the plan asked for last: rows of one class follow each other
};

}  // namespace Corvane
