/*
 * Checks that listeners run in subscription order, that unsubscribing goes by the identity of a
 * callable, and that event arguments hand back the very pointers they were given. Named makes
 * listeners that write their name into the SQL text, and Raise runs an event's listeners and joins
 * those names, so a test compares call order as a short string.
 */
#include "orm/foundation/Corvane.Events.Manager.h"

#include <gtest/gtest.h>

using namespace Corvane;

namespace {

using TSqlEvent = TEvent<TProc<TSQLExecutingArgs>>;

// Raises an event the way the object manager does and records who ran.
std::string Raise(const TSqlEvent& Event) {
  std::string Calls;
  // One argument object serves the whole loop, so a listener that left it alone would make the
  // previous name appear twice.
  TSQLExecutingArgs Args(nullptr, "", nullptr);
  for (const auto& L : Event.Listeners()) {
    (*L)(Args);
    Calls += Args.SQL();
  }
  return Calls;
}

TProc<TSQLExecutingArgs> Named(const char* Name) {
  // Distinct callables with the same code are distinct listeners.
  return MakeProc<TSQLExecutingArgs>([Name](TSQLExecutingArgs& A) { A = TSQLExecutingArgs(nullptr, Name, nullptr); });
}

TEST(EventTest, SubscriptionOrderAndUnsubscribingTheLatestOccurrence) {
  TSqlEvent E;
  EXPECT_FALSE(E.HasListeners());
  EXPECT_TRUE(E.Listeners().empty());

  const auto A = Named("A"), B = Named("B"), A2 = Named("A");
  E.Subscribe(A);
  E.Subscribe(B);
  E.Subscribe(A);
  E.Subscribe(A2);
  // A is subscribed twice and runs twice; the last letter comes from A2.
  EXPECT_EQ(Raise(E), "ABAA");
  const auto Snapshot = E.Listeners();

  E.Unsubscribe(A);  // the latest A goes; A2 has the same code but is another listener
  EXPECT_EQ(E.Listeners(), (std::vector{A, B, A2}));
  E.Unsubscribe(A);
  E.Unsubscribe(A);  // no longer subscribed: nothing happens
  // This callable is newly made, so it matches no subscription and B stays in the list below.
  E.Unsubscribe(Named("B"));
  EXPECT_EQ(E.Listeners(), (std::vector{B, A2}));
  EXPECT_EQ(Snapshot.size(), 4u);  // handed-out arrays do not follow later changes

  TSqlEvent Empty;
  // Unsubscribing from an event without listeners is harmless.
  Empty.Unsubscribe(A);
  EXPECT_FALSE(Empty.HasListeners());
}

TEST(EventTest, HubEventsAreChangedInPlaceAndOnlySqlCanBeReplaced) {
  TManagerEvents Hub;
  Hub.OnInserted().Subscribe(MakeProc<TInsertedArgs>([](TInsertedArgs&) {}));
  EXPECT_TRUE(Hub.OnInserted().HasListeners());
  EXPECT_FALSE(Hub.OnInserting().HasListeners());

  Hub.OnSQLExecuting().Subscribe(Named("A"));
  TSqlEvent Replacement;
  Replacement.Subscribe(Named("X"));
  Replacement.Subscribe(Named("Y"));
  // The whole list is swapped, not extended: A is gone and the result is XY, not AXY.
  Hub.SetOnSQLExecuting(Replacement);
  EXPECT_EQ(Raise(Hub.OnSQLExecuting()), "XY");
}

TEST(EventTest, ArgumentsCarryWhatTheyWereGivenWithoutOwningIt) {
  TColumnValues Old{{"NAME", "a"}}, New{{"NAME", "b"}};
  std::vector<std::string> Changed{"NAME"}, Replaced{"OTHER"};
  TUpdatingArgs U(nullptr, nullptr, &Old, &New, &Changed);
  EXPECT_FALSE(U.RecalculateState());
  EXPECT_EQ(U.OldColumnValues()->at("NAME").AsString(), "a");
  // Only the pointer inside U moves to Replaced; the vector Changed keeps NAME, as checked below.
  U.SetChangedColumnNames(&Replaced);
  U.SetRecalculateState(true);
  EXPECT_EQ(U.ChangedColumnNames()->front(), "OTHER");
  EXPECT_EQ(Changed.front(), "NAME");

  const TInsertedArgs I(nullptr, nullptr, DummyMasterObject());
  EXPECT_EQ(I.Master().MasterObject(), nullptr);
  EXPECT_EQ(I.Master().MasterAssocMember(), "");
  EXPECT_EQ(I.Master().MasterObjectAction(), TMasterObjectAction::None);
  EXPECT_EQ(I.Master().Notifier(), nullptr);

  const TDBParams Params{{"p_0", Sys::ftInteger, 1}};
  const TSQLExecutingArgs S(nullptr, "SELECT 1", &Params);
  // Compares addresses, so a copy with equal contents would fail.
  EXPECT_EQ(S.Params(), &Params);

  const TCollectionItemRemovedArgs R(nullptr, nullptr, nullptr, "Items");
  EXPECT_EQ(R.MemberName(), "Items");
}

}  // namespace
