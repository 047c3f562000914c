/*
 * Tests the MySQL schema importer in two ways. The mapping from a type name to type, length,
 * precision and scale is called directly and needs no server. The import tests run against a live
 * MariaDB server named by an environment variable and are skipped when it is unset. For those, the
 * fixture creates a database with known tables before each test and drops it afterwards, and the
 * importer reads it through the same connection.
 */
#include "orm/schema/Corvane.Schema.MySQL.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "orm/core/Corvane.Schema.Register.h"
#include "orm/schema/ExpectedColumns.h"
#include "orm/drivers/Corvane.Drivers.MariaDB.h"

using namespace Corvane;

// Each row passes the same length 50, precision 10 and scale 2, so the expected numbers show which
// of them the type lets through.
TEST(MySQLSchemaImporter, FieldDefinitions) {
  struct TCase {
    const char* TypeName;
    const char* DataType;
    int32_t Length, Precision, Scale;
  };
  // " Double " is trimmed, matched without regard to case and renamed, and VARBINARY is stored in
  // lower case. Sized types keep the 50 and drop the rest, decimal keeps 10 and 2, and int,
  // longtext and double keep none of the three.
  const TCase Cases[] = {
      {" Double ", "DOUBLE PRECISION", 0, 0, 0},
      {"varchar", "varchar", 50, 0, 0},
      {"VARBINARY", "varbinary", 50, 0, 0},
      {"decimal", "decimal", 0, 10, 2},
      {"int", "int", 0, 0, 0},
      {"longtext", "longtext", 0, 0, 0},
      {"enum", "enum", 0, 10, 2},  // neither sized nor size-less: precision and scale
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.TypeName);
    // A fresh column per row, so a length or precision set by an earlier type cannot carry over.
    TColumnMetadata Column;
    TMySQLSchemaRetriever::GetFieldDefinition(Column, Case.TypeName, 50, 10, 2);
    EXPECT_EQ(Column.DataType, Case.DataType);
    EXPECT_EQ(Column.Length, Case.Length);
    EXPECT_EQ(Column.Precision, Case.Precision);
    EXPECT_EQ(Column.Scale, Case.Scale);
  }
}

// Against the MariaDB server scripts/services.sh starts: a database of this process's
// own, with tables, a view, keys, indexes, a foreign key and an auto-increment column.
class MariaDBImport : public testing::Test {
 protected:
  // Connects and builds the schema. This runs before each test, so every test starts from the same
  // tables.
  void SetUp() override {
    const char* Settings = std::getenv("TRELK_MARIADB_CONNECTION");
    // The skip returns from SetUp and the test body does not run, but TearDown still does, with
    // Connection left null.
    if (Settings == nullptr) GTEST_SKIP() << "TRELK_MARIADB_CONNECTION not set";
    Connection = std::make_shared<TMariaDBConnection>(Settings);
    Connection->Connect();
    // The process id keeps parallel test processes apart. Tests within one process share the name,
    // which is why the script begins by dropping any database left under it.
    DatabaseName = "trelk_schema_" + std::to_string(getpid());
    // The order matters: USE has to precede the CREATE TABLE statements so that they land in the
    // new database, and customer must exist before orders can reference it and before the view can
    // select from it. Each string goes through Format with the database name; those without %s
    // come out unchanged.
    for (const char* SQL :
         {"DROP DATABASE IF EXISTS %s", "CREATE DATABASE %s", "USE %s",
          "CREATE TABLE customer (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50) NOT NULL, code CHAR(3), "
          "balance DECIMAL(10,2), rate DOUBLE, notes LONGTEXT, photo BLOB, "
          "CONSTRAINT uk_customer UNIQUE (code, name), KEY ix_customer_rate (rate))",
          "CREATE TABLE orders (id BIGINT NOT NULL, line INT NOT NULL, customer_id INT, raw VARBINARY(16), "
          "PRIMARY KEY (id, line), KEY ix_orders_customer (customer_id, id), "
          "CONSTRAINT fk_orders_customer FOREIGN KEY (customer_id) REFERENCES customer (id))",
          "CREATE VIEW customer_names AS SELECT id, name FROM customer"}) {
      auto Statement = Connection->CreateStatement();
      Statement->SetSqlText(Sys::Format(SQL, DatabaseName));
      (void)Statement->ExecuteStatement();
    }
  }
  void TearDown() override {
    // Null when the test was skipped, in which case there is nothing to drop.
    if (!Connection) return;
    auto Statement = Connection->CreateStatement();
    Statement->SetSqlText("DROP DATABASE IF EXISTS " + DatabaseName);
    (void)Statement->ExecuteStatement();
  }

  // Shared by the fixture and the importer. USE applies to the session, so the import has to run
  // on this connection to see the test database.
  std::shared_ptr<TMariaDBConnection> Connection;
  std::string DatabaseName;
};

// Imports the fixture's database and checks both tables: columns, primary keys, unique keys,
// indexes and the foreign key.
TEST_F(MariaDBImport, ImportsTablesColumnsKeysIndexesAndForeignKeys) {
  RegisterMySQLSchemaImporter();
  TDatabaseMetadata Database;
  TSchemaImporterRegister::GetInstance().GetImporter("MySQL")->GetDatabaseMetadata(Connection, Database);

  ASSERT_EQ(Database.Tables.size(), 2u);  // the view is not imported
  // The tables are expected in name order, customer before orders.
  const TTableMetadata& Customer = *Database.Tables[0];
  const TTableMetadata& Orders = *Database.Tables[1];
  EXPECT_EQ(Customer.Name, "customer");
  EXPECT_EQ(Orders.Name, "orders");

  const CorvaneTest::TExpectedColumn Expected[] = {
      {"id", "int", 0, 0, 0, true, true},
      {"name", "varchar", 50, 0, 0, true, false},
      {"code", "char", 3, 0, 0, false, false},
      {"balance", "decimal", 0, 10, 2, false, false},
      {"rate", "DOUBLE PRECISION", 0, 0, 0, false, false},
      {"notes", "longtext", 0, 0, 0, false, false},  // its length does not fit 32 bits
      {"photo", "blob", 0, 0, 0, false, false},
  };
  CorvaneTest::ExpectColumns(Customer, Expected);
  ASSERT_EQ(Orders.Columns.size(), 4u);
  EXPECT_EQ(Orders.Columns[0]->DataType, "bigint");
  EXPECT_EQ(Orders.Columns[3]->DataType, "varbinary");
  EXPECT_EQ(Orders.Columns[3]->Length, 16);

  EXPECT_EQ(Customer.IdColumns, (std::vector<std::string>{"id"}));
  // A composite primary key keeps its declared order.
  EXPECT_EQ(Orders.IdColumns, (std::vector<std::string>{"id", "line"}));
  ASSERT_EQ(Customer.UniqueKeys.size(), 1u);
  EXPECT_EQ(Customer.UniqueKeys[0]->Name, "uk_customer");
  // The constraint was declared as (code, name) although name precedes code in the table, so the
  // key's own order is what counts.
  EXPECT_EQ(Customer.UniqueKeys[0]->Columns, (std::vector<std::string>{"code", "name"}));
  ASSERT_EQ(Customer.Indexes.size(), 1u);  // the unique key is no plain index
  EXPECT_EQ(Customer.Indexes[0]->Name, "ix_customer_rate");
  // Primary-key columns never appear in imported indexes.
  ASSERT_EQ(Orders.Indexes.size(), 1u);
  // The index was created on (customer_id, id). Since id belongs to the primary key of orders,
  // customer_id alone remains.
  EXPECT_EQ(Orders.Indexes[0]->Columns, (std::vector<std::string>{"customer_id"}));
  ASSERT_EQ(Orders.ForeignKeys.size(), 1u);
  const TForeignKeyMetadata& Key = *Orders.ForeignKeys[0];
  EXPECT_EQ(Key.Name, "fk_orders_customer");
  EXPECT_EQ(Key.ToTable, "customer");
  EXPECT_EQ(Key.FromColumns, (std::vector<std::string>{"customer_id"}));
  EXPECT_EQ(Key.ToColumns, (std::vector<std::string>{"id"}));
  EXPECT_TRUE(Customer.ForeignKeys.empty());
  EXPECT_TRUE(Database.Sequences.empty());
}

// A unique key and a foreign key may carry the same name; each keeps its own columns.
TEST_F(MariaDBImport, UniqueAndForeignKeySharingAName) {
  auto Statement = Connection->CreateStatement();
  // Added on top of the fixture's tables. The session still uses the test database, and TearDown
  // removes this table along with it.
  Statement->SetSqlText(
      "CREATE TABLE shipment (id INT PRIMARY KEY, customer_id INT, "
      "CONSTRAINT k_ship UNIQUE (customer_id), "
      "CONSTRAINT k_ship FOREIGN KEY (customer_id) REFERENCES customer (id))");
  (void)Statement->ExecuteStatement();
  RegisterMySQLSchemaImporter();
  TDatabaseMetadata Database;
  TSchemaImporterRegister::GetInstance().GetImporter("MySQL")->GetDatabaseMetadata(Connection, Database);

  ASSERT_EQ(Database.Tables.size(), 3u);
  // Third in name order after customer and orders; the name check below guards that assumption.
  const TTableMetadata& Shipment = *Database.Tables[2];
  ASSERT_EQ(Shipment.Name, "shipment");
  EXPECT_EQ(Shipment.IdColumns, (std::vector<std::string>{"id"}));
  ASSERT_EQ(Shipment.UniqueKeys.size(), 1u);
  EXPECT_EQ(Shipment.UniqueKeys[0]->Name, "k_ship");
  // Matching key columns by constraint name alone would mix the rows of the two k_ship
  // constraints, and the column could then show up twice in this list.
  EXPECT_EQ(Shipment.UniqueKeys[0]->Columns, (std::vector<std::string>{"customer_id"}));
  ASSERT_EQ(Shipment.ForeignKeys.size(), 1u);
  EXPECT_EQ(Shipment.ForeignKeys[0]->Name, "k_ship");
  EXPECT_EQ(Shipment.ForeignKeys[0]->FromColumns, (std::vector<std::string>{"customer_id"}));
  EXPECT_EQ(Shipment.ForeignKeys[0]->ToColumns, (std::vector<std::string>{"id"}));
}
