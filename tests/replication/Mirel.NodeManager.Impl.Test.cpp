/*
 * Runs the node manager on SQLite and PostgreSQL and checks its effects both through the manager
 * and by reading the database directly. SetUp opens one connection per test, and the factory built
 * on it serves the managers that the test creates. A node has to be created before it can be
 * defined as self, and defining another node moves the mark.
 */
#include "replication/Mirel.NodeManager.Impl.h"

#include <gtest/gtest.h>

#include "replication/ReplicationSample.h"

using namespace ReplicationSample;
using Mirel::TMirelNodeManager;
using Mirel::TMirelRepositoryFactory;

namespace {

class NodeManagerTest : public testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    Connection = OpenDatabase(GetParam());
    // The skip returns from SetUp and GoogleTest then leaves out the test body, so no test sees
    // the null Factory.
    if (!Connection) GTEST_SKIP() << "TRELK_PG_CONNECTION not set (scripts/test.sh starts a server)";
    Factory = std::make_unique<TMirelRepositoryFactory>(Connection);
  }

  std::shared_ptr<IDBConnection> Connection;
  std::unique_ptr<TMirelRepositoryFactory> Factory;
};

TEST_P(NodeManagerTest, ACreatedNodeCanBecomeTheSelfNodeAndOnlyOneIsSelf) {
  TMirelNodeManager Nodes(*Factory);
  EXPECT_EQ(Nodes.SelfNode(), nullptr);
  Nodes.CreateNode("north");
  Nodes.CreateNode("south");
  Nodes.DefineSelfNode("north");
  ASSERT_NE(Nodes.SelfNode(), nullptr);
  EXPECT_EQ(Nodes.SelfNode()->NodeId(), "north");

  Nodes.DefineSelfNode("south");
  EXPECT_EQ(Nodes.SelfNode()->NodeId(), "south");
  std::vector<std::string> Stored;  // as a fresh repository reads them
  Mirel::TMirelRepository Fresh(Connection);
  for (const Mirel::TMirelNode* Node : Fresh.GetNodes())
    Stored.push_back(Node->NodeId() + (Node->IsSelf() ? " self" : ""));
  // North comes without the suffix, so the old mark was cleared in storage too.
  EXPECT_EQ(Stored, (std::vector<std::string>{"north", "south self"}));

  // The manager asks the repository each time: another manager on the database sees it.
  TMirelNodeManager Other(*Factory);
  ASSERT_NE(Other.SelfNode(), nullptr);
  EXPECT_EQ(Other.SelfNode()->NodeId(), "south");
}

TEST_P(NodeManagerTest, AnUnknownNodeOrADuplicateChangesNothing) {
  TMirelNodeManager Nodes(*Factory);
  Nodes.CreateNode("north");
  Nodes.DefineSelfNode("north");
  try {
    Nodes.DefineSelfNode("nowhere");
    FAIL() << "no error";
  } catch (const Mirel::EUnknownNodeForSelfNode& Error) {
    EXPECT_STREQ(Error.what(), "Cannot define self node. Node \"nowhere\" not found");
  }
  // Looking up the new name must come before clearing the old mark, or the failed call would leave
  // no self node.
  EXPECT_EQ(Nodes.SelfNode()->NodeId(), "north");

  EXPECT_ANY_THROW(Nodes.CreateNode("north"));  // the database's error, unchanged
  EXPECT_EQ(Count(*Connection, "MIREL_NODE"), 1);
  Nodes.CreateNode("south");  // the repository still works
  EXPECT_EQ(Count(*Connection, "MIREL_NODE"), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, NodeManagerTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         BackendName);

}  // namespace
