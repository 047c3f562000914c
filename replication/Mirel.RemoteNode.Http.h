// A remote node reached over HTTP: the replication service (Mirel.Service) that the
// replication server module of the node's database publishes (Mirel.Server), called
// through the REST client's proxy of its contract.
#pragma once

#include <memory>
#include <string>

#include "replication/Mirel.RemoteNode.h"

namespace Orvid {
class TOrvidClient;
}

namespace Mirel {

// Url is the base URL of the remote module ("http://host:8080/replication"); Basic
// credentials are sent when both are set. Every call is one request over a client of its
// own. A status the call does not expect raises the REST client's
// EOrvidOperationRequestException (status, the server's code and message); an answer
// that breaks the contract (entries out of order, more than asked for) raises
// EMirelException. One thread at a time.
class TMirelHttpRemoteNode final : public IMirelRemoteNode {
 public:
  explicit TMirelHttpRemoteNode(std::string Url);

  [[nodiscard]] const std::string& Url() const noexcept { return FUrl; }
  [[nodiscard]] const std::string& UserName() const noexcept { return FUserName; }
  void SetUserName(std::string Value) { FUserName = std::move(Value); }
  void SetPassword(std::string Value) { FPassword = std::move(Value); }

  [[nodiscard]] std::string NodeId() override;
  // MaxCount 1 to MaxBatchSize (Mirel.Replicator).
  [[nodiscard]] std::vector<std::unique_ptr<TMirelLog>> GetLogEntries(std::int64_t AfterId,
                                                                      std::int32_t MaxCount) override;
  // At most MaxBatchSize entries a call; none sends nothing.
  void ApplyLogEntries(std::span<const TMirelLog* const> Entries) override;

 private:
  [[nodiscard]] std::unique_ptr<Orvid::TOrvidClient> NewClient() const;

  std::string FUrl;
  std::string FUserName;
  std::string FPassword;  // never part of a message
};

}  // namespace Mirel
