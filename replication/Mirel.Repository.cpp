/*
 * Keeps the replication log and the nodes of one database through an object manager, which decides
 * how long the returned pointers live. The log is read in pages: the caller passes the last id it
 * has and gets the entries that follow. Being the self node is a flag on a node, found by walking
 * the nodes and moved inside a transaction. The tables must exist before a repository reads or
 * writes.
 */
#include "replication/Mirel.Repository.h"

#include "orm/core/Corvane.Mapping.Explorer.h"
#include "orm/core/Corvane.ObjectManager.h"
#include "orm/core/Corvane.Sql.ModelMetadata.h"
#include "orm/criteria/Corvane.Criteria.Base.h"
#include "orm/criteria/Corvane.Criteria.Expression.h"
#include "orm/criteria/Corvane.Criteria.Projections.h"
#include "orm/sql/Corvane.Sql.Register.h"

namespace Mirel {

using namespace Corvane;

void CreateReplicationStorage(const std::shared_ptr<IDBConnection>& Connection) {
  RegisterReplicationTypes();
  if (!Connection->IsConnected()) Connection->Connect();
  const std::shared_ptr<ISQLGenerator> Generator =
      TSQLGeneratorRegister::GetInstance().GetGenerator(Connection->SqlDialect());
  TDatabaseMetadata Metadata = BuildDatabaseMetadata(TMappingExplorer::Get(MirelModelName), *Generator);
  // Entity JSON has no length limit.
  if (TTableMetadata* Log = Metadata.FindTable("MIREL_LOG"))
    for (const char* Name : {"ENTITY_JSON", "MASTER_ID_JSON", "CHANGED_COLUMNS"})
      if (TColumnMetadata* Column = Log->FindColumn(Name)) {
        // Changed in the metadata before the script is made, so the generator chooses the
        // dialect's own type for unbounded text.
        Column->FieldType = Sys::ftWideMemo;
        Column->Length = 0;
      }
  for (const std::string& SQL : Metadata.GetCreateScript(*Generator)) {
    const std::shared_ptr<IDBStatement> Statement = Connection->CreateStatement();
    Statement->SetSqlText(SQL);
    (void)Statement->ExecuteStatement();
  }
}

TMirelRepository::TMirelRepository(std::shared_ptr<IDBConnection> Connection) {
  RegisterReplicationTypes();
  // Made in the body, not in an initializer, so that the entities are registered before the
  // model's explorer is asked for.
  FManager = std::make_unique<TObjectManager>(std::move(Connection), TMappingExplorer::Get(MirelModelName));
}

TMirelRepository::~TMirelRepository() = default;

std::vector<TMirelLog*> TMirelRepository::GetLogEntries(std::int64_t AfterId, std::int32_t MaxCount) {
  return ReadLogEntries(*FManager, AfterId, MaxCount);
}

std::vector<TMirelLog*> ReadLogEntries(TObjectManager& Manager, std::int64_t AfterId, std::int32_t MaxCount) {
  std::unique_ptr<TCriteria> Criteria = Manager.Find<TMirelLog>();
  // Strictly greater, so the entry AfterId itself is not read again: with ids 5, 6, 8 and 9,
  // AfterId 5 and MaxCount 2 give 6 and 8.
  Criteria->Add(TExpression::Gt(TProjections::Prop("FId"), Sys::Variant(AfterId)));
  Criteria->AddOrder(TOrder::Asc("FId"));
  // Because of the order above, the limit keeps the lowest ids and a reader skips none; zero or
  // less sets no limit.
  if (MaxCount > 0) Criteria->Take(MaxCount);
  return Criteria->List<TMirelLog>();
}

void TMirelRepository::AddNode(std::unique_ptr<TMirelNode> Node) { (void)FManager->Save(std::move(Node)); }

std::vector<TMirelNode*> TMirelRepository::GetNodes() {
  std::unique_ptr<TCriteria> Criteria = FManager->Find<TMirelNode>();
  Criteria->AddOrder(TOrder::Asc("FNodeId"));
  return Criteria->List<TMirelNode>();
}

TMirelNode* TMirelRepository::GetSelfNode() {
  for (TMirelNode* Node : GetNodes())
    if (Node->IsSelf()) return Node;
  return nullptr;
}

void TMirelRepository::SetSelfNode(TMirelNode* Node) {
  // One write: the former self node and the new one change together, in the database and
  // in the objects.
  std::vector<std::pair<TMirelNode*, bool>> Before;
  // Noted before anything changes, since a rollback restores the rows but not the objects in
  // memory.
  for (TMirelNode* Other : GetNodes()) Before.emplace_back(Other, Other->IsSelf());
  const std::shared_ptr<IDBTransaction> Transaction = FManager->BeginTransaction();
  try {
    // With A as self node and B passed in, A is cleared and B set. Node is left out here, so
    // naming the present self node again just writes it once more.
    for (auto& [Other, WasSelf] : Before)
      if (Other != Node && WasSelf) {
        Other->SetIsSelf(false);
        FManager->Update(Other);
      }
    Node->SetIsSelf(true);
    FManager->Update(Node);
    Transaction->Commit();
  } catch (...) {
    // The rethrow drops the uncommitted transaction, which undoes the rows; this puts the objects
    // back in step with them, so GetSelfNode does not go by a change that failed.
    for (auto& [Other, WasSelf] : Before) Other->SetIsSelf(WasSelf);
    throw;
  }
}

TMirelNode* TMirelRepository::FindNode(const std::string& NodeId) {
  return FManager->Find<TMirelNode>(Sys::Variant(NodeId));
}

std::shared_ptr<IMirelRepository> TMirelRepositoryFactory::CreateRepository() {
  // Each repository has its own object manager over the shared connection, so a node read from one
  // must not be handed to another.
  return std::make_shared<TMirelRepository>(FConnection);
}

}  // namespace Mirel
