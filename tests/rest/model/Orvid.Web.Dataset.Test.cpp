#include "rest/model/Orvid.Web.Dataset.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "rest/model/Orvid.Web.Client.h"

namespace {

using namespace Orvid;

// A web dataset whose cursor can be opened, to watch it close.
class TOpenableDataSet : public TOrvidWebDataSet {
 public:
  int Closes = 0;
  void HandleException() { InternalHandleException(); }

 protected:
  bool IsCursorOpen() override { return true; }
  void InternalClose() override { ++Closes; }
};

TEST(OrvidWebShells, ComponentsForgetADestroyedConnection) {
  TOrvidWebApiClient Client;
  TOpenableDataSet DataSet;
  auto Connection = std::make_unique<TOrvidConnection>();
  Client.SetConnection(Connection.get());
  DataSet.SetConnection(Connection.get());
  EXPECT_EQ(Client.Connection(), Connection.get());
  Connection.reset();
  EXPECT_EQ(Client.Connection(), nullptr);
  EXPECT_EQ(DataSet.Connection(), nullptr);

  // A connection replaced is no longer followed: destroying it leaves the new one.
  auto First = std::make_unique<TOrvidConnection>();
  TOrvidConnection Second;
  Client.SetConnection(First.get());
  Client.SetConnection(&Second);
  First.reset();
  EXPECT_EQ(Client.Connection(), &Second);
}

TEST(OrvidWebShells, ComponentsDestroyedBeforeTheirConnectionLeaveItSound) {
  TOrvidConnection Connection;
  {
    TOrvidWebApiClient Client;
    Client.SetConnection(&Connection);
  }
  TOrvidWebApiClient Other;
  Other.SetConnection(&Connection);
  EXPECT_EQ(Other.Connection(), &Connection);
}  // the connection goes after Other: ASan would catch a stale link

TEST(OrvidWebShells, DataSetClosesBeforeItsConnectionChanges) {
  TOrvidConnection Connection;
  TOpenableDataSet DataSet;
  DataSet.Open();
  ASSERT_TRUE(DataSet.Active());
  DataSet.SetConnection(&Connection);
  EXPECT_FALSE(DataSet.Active());
  EXPECT_EQ(DataSet.Closes, 1);

  TOrvidJsonDataset Plain;
  Plain.Open();
  EXPECT_FALSE(Plain.Active());  // no cursor in this build
}

TEST(OrvidWebShells, HandledExceptionsReachTheApplicationHandler) {
  TOpenableDataSet DataSet;
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    DataSet.HandleException();  // no handler installed: nothing happens
  }
  std::string Seen;
  Sys::SetApplicationExceptionHandler([&Seen](std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& Ex) {
      Seen = Ex.what();
    }
  });
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    DataSet.HandleException();
  }
  Sys::SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(Seen, "boom");
}

}  // namespace
