// The database connection pool of the REST server: a fixed number of driver connections,
// made on demand by a connection factory (or a function) and handed to requests one at a
// time. The slots, the bounded wait and the reference counting are the object pool's
// (Tavik.Sys.ObjectPool); the object manager that uses a connection is the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/Tavik.Sys.ObjectPool.h"
#include "orm/core/Corvane.Drivers.Interfaces.h"

namespace Orvid {

// The pooled object: a driver connection that forwards the connection operations to the
// connection it wraps, and marks itself used in its pool on each. Owned by the pool.
class TDBConnectionWrapper final : public Tavik::TInterfaceWrapper<Corvane::IDBConnection>,
                                   public Corvane::IDBConnection {
 public:
  using Tavik::TInterfaceWrapper<Corvane::IDBConnection>::TInterfaceWrapper;

  void Connect() override;
  void Disconnect() override;
  [[nodiscard]] bool IsConnected() const override;
  [[nodiscard]] std::shared_ptr<Corvane::IDBStatement> CreateStatement() override;
  [[nodiscard]] std::shared_ptr<Corvane::IDBTransaction> BeginTransaction() override;
  [[nodiscard]] std::string SqlDialect() const override;
  void SetStopToken(std::stop_token Token) override;
};

// A bounded pool of connections for the requests of one server module. GetConnection
// waits at most the acquire time-out (10 s) for a free connection; the connection goes back
// when the last copy of the returned pointer is released, tied to no stop token. A
// connection found disconnected when it comes back or before it is handed out again (a
// broken one: the driver lost its session, the server restarted) is destroyed, and a new
// one is made in its slot by the factory; a factory that raises leaves the slot empty and
// the place free. Connections are made and checked outside the pool's lock, so a connect
// that waits on an unreachable server holds up only the request that needs it. Thread-safe.
//
// The connections handed out keep the pool's slots alive: releasing the pool while a
// request still holds a connection is safe, the slots go with the last connection.
class TDBConnectionPool final : public Corvane::IDBConnectionPool {
 public:
  using TCreateConnectionFunc = std::function<std::shared_ptr<Corvane::IDBConnection>()>;
  using TObjectPoolType = Tavik::TObjectPool<TDBConnectionWrapper>;

  TDBConnectionPool(std::int32_t Size, std::shared_ptr<Corvane::IDBConnectionFactory> Factory);
  TDBConnectionPool(std::int32_t Size, TCreateConnectionFunc CreateItem);

  [[nodiscard]] std::shared_ptr<Corvane::IDBConnection> GetConnection() override;
  // Frees the connections idle for longer than InactivityTimeoutSec seconds (0: every idle one).
  void CleanUp(std::int32_t InactivityTimeoutSec);

  // The slots (for settings such as the acquire time-out, and for inspection).
  [[nodiscard]] TObjectPoolType& Pool() const noexcept { return *FPool; }
  [[nodiscard]] const std::shared_ptr<Corvane::IDBConnectionFactory>& Factory() const noexcept { return FFactory; }

 private:
  std::shared_ptr<TObjectPoolType> FPool;                   // shared with the connections handed out
  std::shared_ptr<Corvane::IDBConnectionFactory> FFactory;  // empty when built from a function
};

}  // namespace Orvid
