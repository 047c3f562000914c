#include "rest/server/Orvid.Corvane.ConnectionPool.h"

namespace Orvid {

using Corvane::IDBConnection;

void TDBConnectionWrapper::Connect() {
  FPool->TouchObject(this);
  FInterface->Connect();
}

void TDBConnectionWrapper::Disconnect() { FInterface->Disconnect(); }

bool TDBConnectionWrapper::IsConnected() const { return FInterface->IsConnected(); }

std::shared_ptr<Corvane::IDBStatement> TDBConnectionWrapper::CreateStatement() {
  FPool->TouchObject(this);
  return FInterface->CreateStatement();
}

std::shared_ptr<Corvane::IDBTransaction> TDBConnectionWrapper::BeginTransaction() {
  FPool->TouchObject(this);
  return FInterface->BeginTransaction();
}

std::string TDBConnectionWrapper::SqlDialect() const { return FInterface->SqlDialect(); }

void TDBConnectionWrapper::SetStopToken(std::stop_token Token) { FInterface->SetStopToken(std::move(Token)); }

namespace {

// The slots of a pool whose connections CreateConnection makes. The wrapper is bound to
// the object pool, which exists only once the factory has been handed to it.
std::shared_ptr<TDBConnectionPool::TObjectPoolType> NewObjectPool(
    std::int32_t Size, TDBConnectionPool::TCreateConnectionFunc CreateConnection) {
  Sys::Assert(CreateConnection != nullptr, "A connection pool needs a way to make connections");
  auto Owner = std::make_shared<TDBConnectionPool::TObjectPoolType*>(nullptr);
  auto Factory = std::make_shared<Tavik::TPoolItemAnonymousFactory<TDBConnectionWrapper>>(
      [Owner, CreateConnection = std::move(CreateConnection)]() -> std::unique_ptr<TDBConnectionWrapper> {
        std::shared_ptr<IDBConnection> Connection = CreateConnection();
        if (Connection == nullptr) return nullptr;  // refused by the pool as a failed fill
        return std::make_unique<TDBConnectionWrapper>(std::move(Connection), **Owner);
      },
      nullptr,
      // A connection that lost its session (the server restarted, the session was ended)
      // is not handed out again: asked on release and before an idle one is handed out.
      [](const TDBConnectionWrapper& Wrapper) { return Wrapper.IsConnected(); });
  auto Pool = std::make_shared<TDBConnectionPool::TObjectPoolType>(Size, std::move(Factory));
  *Owner = Pool.get();
  return Pool;
}

}  // namespace

TDBConnectionPool::TDBConnectionPool(std::int32_t Size, std::shared_ptr<Corvane::IDBConnectionFactory> Factory)
    : FFactory(std::move(Factory)) {
  Sys::Assert(FFactory != nullptr, "A connection pool needs a connection factory");
  FPool = NewObjectPool(Size, [Factory = FFactory] { return Factory->NewConnection(); });
}

TDBConnectionPool::TDBConnectionPool(std::int32_t Size, TCreateConnectionFunc CreateItem)
    : FPool(NewObjectPool(Size, std::move(CreateItem))) {}

std::shared_ptr<IDBConnection> TDBConnectionPool::GetConnection() {
  TDBConnectionWrapper* Wrapper = FPool->Acquire();
  try {
    Wrapper->AddRef();
  } catch (...) {
    FPool->Release(Wrapper);
    throw;
  }
  // The deleter gives the reference back instead of freeing (also when making the pointer
  // fails): the pool owns the wrapper, and the copy of FPool keeps the slots alive until then.
  // The connection goes back tied to no stop token: the next request sets its own.
  return std::shared_ptr<IDBConnection>(static_cast<IDBConnection*>(Wrapper),
                                        [Slots = FPool, Wrapper](IDBConnection*) noexcept {
                                          try {
                                            Wrapper->SetStopToken({});
                                          } catch (...) {
                                          }
                                          Wrapper->ReleaseRef();
                                        });
}

void TDBConnectionPool::CleanUp(std::int32_t InactivityTimeoutSec) { FPool->CleanUp(InactivityTimeoutSec); }

}  // namespace Orvid
