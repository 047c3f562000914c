/*
 * Builds a schema model from mapped classes and checks the DDL it gives for two dialects. Each
 * test registers the classes, asks the explorer for the "SqlDdl" model and passes the same
 * generator to the builder and to the script, because the dialect shapes both. SQLite gets
 * identity columns and inline foreign keys, and its script is also run on an in-memory database;
 * PostgreSQL gets sequences and a separate foreign key statement.
 */
#include "orm/core/Corvane.Sql.ModelMetadata.h"

#include <gtest/gtest.h>

#include <mutex>

#include "orm/drivers/Corvane.Drivers.SQLite.h"
#include "orm/sql/Corvane.Sql.PostgreSQL.h"
#include "orm/sql/Corvane.Sql.SQLite.h"

using namespace Corvane;

// A small mapped model: a single-table hierarchy with a discriminator, a unique key and
// an index, and orders that refer to their customer.
namespace Ddl {

class TDdlCustomer : public Sys::TObject {
  SYS_CLASS(TDdlCustomer)
 public:
  std::int32_t FId = 0;
  std::string FName;
  std::string FEmail;
};

class TDdlVip : public TDdlCustomer {
  SYS_CLASS(TDdlVip)
 public:
  double FDiscount = 0;
};

class TDdlOrder : public Sys::TObject {
  SYS_CLASS(TDdlOrder)
 public:
  std::int32_t FId = 0;
  double FTotal = 0;
  TDdlCustomer* FCustomer = nullptr;
};

void Register() {
  // Both tests call Register and may share a process, so the flag keeps the classes from being
  // registered twice.
  static std::once_flag Once;
  std::call_once(Once, [] {
    using enum TColumnProp;
    // Attributes before the first Field belong to the class, and those after a Field belong to
    // that member. The sequence's 100 and 10 become START WITH 100 INCREMENT BY 10 on PostgreSQL
    // and go unused on SQLite.
    Sys::RegisterClass<TDdlCustomer>("Ddl.TDdlCustomer")
        .Attr<Entity>()
        .Attr<Model>("SqlDdl")
        .Attr<Table>("DDL_CUSTOMERS")
        .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
        .Attr<Sequence>("SEQ_DDL_CUSTOMERS", 100, 10)
        .Attr<Inheritance>(TInheritanceStrategy::SingleTable)
        .Attr<DiscriminatorColumn>("KIND", TDiscriminatorType::String, 10)
        .Attr<DiscriminatorValue>("C")
        .Attr<DBIndex>("IX_DDL_CUSTOMER_NAME", "NAME")
        .Field<&TDdlCustomer::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required})
        .Field<&TDdlCustomer::FName>("FName")
        .Attr<Column>("NAME", TColumnProps{Required}, 60)
        .Field<&TDdlCustomer::FEmail>("FEmail")
        .Attr<Column>("EMAIL", TColumnProps{Unique}, 100);
    // No table or id of its own: rows go to DDL_CUSTOMERS with KIND 'V'. DISCOUNT is Required here
    // but comes out nullable, since plain customers in the same table have no value for it.
    Sys::RegisterClass<TDdlVip, TDdlCustomer>("Ddl.TDdlVip")
        .Attr<Entity>()
        .Attr<Model>("SqlDdl")
        .Attr<DiscriminatorValue>("V")
        .Field<&TDdlVip::FDiscount>("FDiscount")
        .Attr<Column>("DISCOUNT", TColumnProps{Required});
    Sys::RegisterClass<TDdlOrder>("Ddl.TDdlOrder")
        .Attr<Entity>()
        .Attr<Model>("SqlDdl")
        .Attr<Table>("DDL_ORDERS")
        .Attr<Id>("FId", TIdGenerator::IdentityOrSequence)
        .Attr<Sequence>("SEQ_DDL_ORDERS")
        .Field<&TDdlOrder::FId>("FId")
        .Attr<Column>("ID", TColumnProps{Required})
        .Field<&TDdlOrder::FTotal>("FTotal")
        .Attr<Column>("TOTAL")
        .Field<&TDdlOrder::FCustomer>("FCustomer")
        .Attr<Association>()
        .Attr<JoinColumn>("CUSTOMER_ID", TColumnProps{Required})
        .Attr<ForeignKey>("FK_DDL_ORDER_CUSTOMER");
  });
}

}  // namespace Ddl

TEST(ModelMetadataTest, SQLiteSchemaOfAMappedModel) {
  Ddl::Register();
  const TSQLiteSQLGenerator Generator;
  const TDatabaseMetadata Model = BuildDatabaseMetadata(TMappingExplorer::Get("SqlDdl"), Generator);
  // SQLite cannot add a constraint to an existing table, so the foreign key sits inside CREATE
  // TABLE, and the unique key becomes a unique index.
  const std::vector<std::string> Expected = {
      "CREATE TABLE DDL_CUSTOMERS (ID INTEGER PRIMARY KEY AUTOINCREMENT, KIND VARCHAR(10) NOT NULL, "
      "NAME NVARCHAR(60) NOT NULL, EMAIL NVARCHAR(100), DISCOUNT REAL)",
      "CREATE TABLE DDL_ORDERS (ID INTEGER PRIMARY KEY AUTOINCREMENT, TOTAL REAL, CUSTOMER_ID INTEGER NOT NULL, "
      "CONSTRAINT FK_DDL_ORDER_CUSTOMER FOREIGN KEY (CUSTOMER_ID) REFERENCES DDL_CUSTOMERS (ID))",
      "CREATE UNIQUE INDEX UK_DDL_CUSTOMERS_EMAIL ON DDL_CUSTOMERS (EMAIL)",
      "CREATE INDEX IX_DDL_CUSTOMER_NAME ON DDL_CUSTOMERS (NAME)",
  };
  EXPECT_EQ(Model.GetCreateScript(Generator), Expected);

  // The script runs, and the database keeps the constraints it declares.
  TSQLiteConnection Connection(":memory:");
  Connection.Connect();
  // Returns what ExecuteStatement reports, which is the number of affected rows for an insert.
  auto Run = [&](std::string_view Sql) {
    auto Statement = Connection.CreateStatement();
    Statement->SetSqlText(Sql);
    return Statement->ExecuteStatement();
  };
  for (const std::string& Sql : Model.GetCreateScript(Generator)) Run(Sql);
  // SQLite checks foreign keys only on connections that switch this on; without it the order for
  // customer 99 below would be accepted.
  Run(Generator.GenerateEnableForeignKeys(true));
  // The first row of the table gets ID 1, which the last insert refers to.
  Run("INSERT INTO DDL_CUSTOMERS (KIND, NAME, EMAIL) VALUES ('C', 'Ann', 'a@x')");
  Run("INSERT INTO DDL_CUSTOMERS (KIND, NAME, DISCOUNT) VALUES ('V', 'Vic', 0.1)");
  // Same e-mail as Ann, so the unique index refuses it. Vic's missing e-mail is no conflict, as
  // SQLite lets nulls repeat in a unique index.
  EXPECT_THROW(Run("INSERT INTO DDL_CUSTOMERS (KIND, NAME, EMAIL) VALUES ('C', 'Dup', 'a@x')"), Sys::Exception);
  EXPECT_THROW(Run("INSERT INTO DDL_ORDERS (CUSTOMER_ID) VALUES (99)"), Sys::Exception);
  EXPECT_EQ(Run("INSERT INTO DDL_ORDERS (CUSTOMER_ID, TOTAL) VALUES (1, 5)"), 1);
}

TEST(ModelMetadataTest, DialectsWithSequencesGetTheMappedSequences) {
  Ddl::Register();
  const TPostgreSQLGenerator Generator;
  const TDatabaseMetadata Model = BuildDatabaseMetadata(TMappingExplorer::Get("SqlDdl"), Generator);
  const std::vector<std::string> Script = Model.GetCreateScript(Generator);
  // Stops the test before Script[0] and Script[1] are read from a script that is too short.
  ASSERT_GE(Script.size(), 2u);
  EXPECT_EQ(Script[0], "CREATE SEQUENCE SEQ_DDL_CUSTOMERS START WITH 100 INCREMENT BY 10 MAXVALUE 9999999999");
  EXPECT_EQ(Script[1], "CREATE SEQUENCE SEQ_DDL_ORDERS START WITH 1 INCREMENT BY 1 MAXVALUE 9999999999");
  // The foreign key comes last, when both tables exist.
  EXPECT_EQ(Script.back(),
            "ALTER TABLE DDL_ORDERS ADD CONSTRAINT FK_DDL_ORDER_CUSTOMER FOREIGN KEY (CUSTOMER_ID) "
            "REFERENCES DDL_CUSTOMERS (ID)");
  const TTableMetadata* Customers = Model.FindTable("DDL_CUSTOMERS");
  ASSERT_NE(Customers, nullptr);
  // The key value comes from the sequence in this dialect, so the column is not marked as
  // generating its own.
  EXPECT_FALSE(Customers->FindColumn("ID")->AutoGenerated);
  EXPECT_FALSE(Customers->FindColumn("DISCOUNT")->NotNull);  // a sub-class column in a shared table
}
