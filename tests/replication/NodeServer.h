// A replicating database published by a replication server module behind the
// libmicrohttpd host on a real socket, with the credentials node:s3cret, and the remote
// node that reaches it.
#pragma once

#include <memory>
#include <string>

#include "http/LoopbackHost.h"
#include "replication/Mirel.RemoteNode.Http.h"
#include "replication/Mirel.Server.h"
#include "replication/ReplicationSample.h"
#include "rest/server/Orvid.Corvane.ConnectionPool.h"

namespace ReplicationSample {

class TNodeServer {
 public:
  // Requests run one at a time on Connection, and apply with the sample's explorer.
  explicit TNodeServer(std::shared_ptr<IDBConnection> Connection) {
    auto Pool = std::make_shared<Orvid::TDBConnectionPool>(1, [C = std::move(Connection)] { return C; });
    Mirel::TMirelServerModule& Module =
        FLoopback.AddModule<Mirel::TMirelServerModule>("/replication", Pool, &Explorer());
    Module.SetUserName("node");
    Module.SetPassword("s3cret");
    FLoopback.Start();
  }
  TNodeServer(const TNodeServer&) = delete;
  TNodeServer& operator=(const TNodeServer&) = delete;
  ~TNodeServer() { FLoopback.Host.Stop(); }

  [[nodiscard]] std::string Url() const { return FLoopback.Url("/replication"); }
  // A remote node with the module's credentials, or with Password.
  [[nodiscard]] std::unique_ptr<Mirel::TMirelHttpRemoteNode> Node(const std::string& Password = "s3cret") const {
    auto Result = std::make_unique<Mirel::TMirelHttpRemoteNode>(Url());
    Result->SetUserName("node");
    Result->SetPassword(Password);
    return Result;
  }
  [[nodiscard]] Tavik::Testing::TLoopbackHost& Loopback() noexcept { return FLoopback; }

 private:
  Tavik::Testing::TLoopbackHost FLoopback;
};

}  // namespace ReplicationSample
