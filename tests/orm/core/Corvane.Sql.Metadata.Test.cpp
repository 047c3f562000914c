/*
 * Checks the DDL that a hand-built schema model yields through the ANSI generator, and its lookups
 * by name. ShopModel returns a fresh model by value to each test, and the script tests compare
 * whole vectors, so the order of statements counts as much as their text.
 */
#include "orm/core/Corvane.Sql.Metadata.h"

#include <gtest/gtest.h>

#include "orm/core/Corvane.Sql.AnsiGenerator.h"

using namespace Corvane;

namespace {

TDatabaseMetadata ShopModel() {
  TDatabaseMetadata Model;
  Model.AddSequence("SEQ_ORDERS", 10, 2);
  TTableMetadata& Customers = Model.AddTable("Customers");
  Customers.AddColumn("Id", Sys::ftInteger).NotNull = true;
  Customers.AddColumn("Email", Sys::ftString, 80);
  Customers.IdColumns = {"Id"};
  Customers.AddUniqueKey({"Email"});
  TTableMetadata& Orders = Model.AddTable("Orders", "shop");
  Orders.AddColumn("Id", Sys::ftInteger).NotNull = true;
  // NotNull keeps its default here, so the script shows a plain "CustomerId INTEGER".
  Orders.AddColumn("CustomerId", Sys::ftInteger);
  Orders.IdColumns = {"Id"};
  // No name is given, so the script derives FK_Orders_Customers from the two table names, leaving
  // out the schema "shop".
  Orders.AddForeignKey({"CustomerId"}, "Customers", {"Id"});
  Orders.AddIndex("IX_Orders_Customer", {"CustomerId"});
  return Model;
}

}  // namespace

TEST(DatabaseMetadataTest, CreateScriptOrdersSequencesTablesKeysIndexesForeignKeys) {
  TAnsiSQLGenerator Generator;
  const std::vector<std::string> Expected = {
      "CREATE SEQUENCE SEQ_ORDERS START WITH 10 INCREMENT BY 2",
      "CREATE TABLE Customers (Id INTEGER NOT NULL, Email VARCHAR(80), CONSTRAINT PK_Customers PRIMARY KEY (Id))",
      "CREATE TABLE shop.Orders (Id INTEGER NOT NULL, CustomerId INTEGER, CONSTRAINT PK_Orders PRIMARY KEY (Id))",
      "ALTER TABLE Customers ADD CONSTRAINT UK_Customers_Email UNIQUE (Email)",
      "CREATE INDEX IX_Orders_Customer ON shop.Orders (CustomerId)",
      "ALTER TABLE shop.Orders ADD CONSTRAINT FK_Orders_Customers FOREIGN KEY (CustomerId) REFERENCES Customers (Id)",
  };
  EXPECT_EQ(ShopModel().GetCreateScript(Generator), Expected);
}

TEST(DatabaseMetadataTest, DropScriptUndoesInReverse) {
  TAnsiSQLGenerator Generator;
  // The foreign key goes before the tables it ties together. The unique key and the index get no
  // statement, as they vanish with their tables.
  const std::vector<std::string> Expected = {
      "ALTER TABLE shop.Orders DROP CONSTRAINT FK_Orders_Customers",
      "DROP TABLE shop.Orders",
      "DROP TABLE Customers",
      "DROP SEQUENCE SEQ_ORDERS",
  };
  EXPECT_EQ(ShopModel().GetDropScript(Generator), Expected);
}

TEST(DatabaseMetadataTest, LookupsIgnoreCase) {
  const TDatabaseMetadata Model = ShopModel();
  ASSERT_NE(Model.FindTable("ORDERS"), nullptr);
  // This compares addresses, so both lookups must reach the same table object inside Model.
  EXPECT_EQ(Model.FindTable("ORDERS")->FindColumn("customerid")->Table, Model.FindTable("Orders"));
  EXPECT_EQ(Model.FindTable("Nope"), nullptr);
}
