// The replication core's storage of one database: its log entries and its nodes, in the
// tables of the "Zeth Mirel" model (Mirel.Entities), reached through an object manager of
// that model. The replication process reads the entries to send from here; the node
// manager (Mirel.NodeManager.Impl) keeps the nodes here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "replication/Mirel.Entities.h"

namespace Corvane {
class TObjectManager;
}

namespace Mirel {

// Creates the tables of the replication entities on the connection (its dialect's DDL),
// with the JSON texts of the log as unbounded text. Run once per database.
void CreateReplicationStorage(const std::shared_ptr<Corvane::IDBConnection>& Connection);

// The log entries whose id is greater than AfterId, in id order, the first MaxCount of
// them when MaxCount is positive, read through Manager (of the "Zeth Mirel" model), which
// owns them.
[[nodiscard]] std::vector<TMirelLog*> ReadLogEntries(Corvane::TObjectManager& Manager, std::int64_t AfterId,
                                                     std::int32_t MaxCount);

// Objects it hands out belong to it and live as long as it does. Not thread-safe.
class IMirelRepository {
 public:
  virtual ~IMirelRepository() = default;
  // The log entries whose id is greater than AfterId, in id order (the order of capture);
  // the first MaxCount of them when MaxCount is positive.
  [[nodiscard]] virtual std::vector<TMirelLog*> GetLogEntries(std::int64_t AfterId, std::int32_t MaxCount = 0) = 0;
  // Stores a new node; raising leaves it unstored (and frees it).
  virtual void AddNode(std::unique_ptr<TMirelNode> Node) = 0;
  // This database's node, or nullptr.
  [[nodiscard]] virtual TMirelNode* GetSelfNode() = 0;
  // Records Node (one of this repository's) as this database's node.
  virtual void SetSelfNode(TMirelNode* Node) = 0;
  [[nodiscard]] virtual std::vector<TMirelNode*> GetNodes() = 0;
  // The node with that identifier, or nullptr.
  [[nodiscard]] virtual TMirelNode* FindNode(const std::string& NodeId) = 0;
};

class IMirelRepositoryFactory {
 public:
  virtual ~IMirelRepositoryFactory() = default;
  [[nodiscard]] virtual std::shared_ptr<IMirelRepository> CreateRepository() = 0;
};

// The repository of the database behind one connection.
class TMirelRepository final : public IMirelRepository {
 public:
  explicit TMirelRepository(std::shared_ptr<Corvane::IDBConnection> Connection);
  ~TMirelRepository() override;

  [[nodiscard]] std::vector<TMirelLog*> GetLogEntries(std::int64_t AfterId, std::int32_t MaxCount = 0) override;
  void AddNode(std::unique_ptr<TMirelNode> Node) override;
  [[nodiscard]] TMirelNode* GetSelfNode() override;
  void SetSelfNode(TMirelNode* Node) override;
  [[nodiscard]] std::vector<TMirelNode*> GetNodes() override;
  [[nodiscard]] TMirelNode* FindNode(const std::string& NodeId) override;

 private:
  std::unique_ptr<Corvane::TObjectManager> FManager;  // owns the entries and nodes read
};

// Makes repositories over one connection (shared).
class TMirelRepositoryFactory final : public IMirelRepositoryFactory {
 public:
  explicit TMirelRepositoryFactory(std::shared_ptr<Corvane::IDBConnection> Connection)
      : FConnection(std::move(Connection)) {}
  [[nodiscard]] std::shared_ptr<IMirelRepository> CreateRepository() override;

 private:
  std::shared_ptr<Corvane::IDBConnection> FConnection;
};

}  // namespace Mirel
