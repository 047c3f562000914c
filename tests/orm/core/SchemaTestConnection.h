// A connection that answers queries from a script: each SQL text (matched exactly) has
// its column names and rows. A query the script lacks fails the test with its text, so
// importers are held to their exact catalog SQL. For catalogs no server here can run.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orm/core/Corvane.Drivers.Interfaces.h"
#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Text.h"

namespace CorvaneTest {

struct TScriptedResult {
  std::vector<std::string> Columns;
  std::vector<std::vector<Sys::Variant>> Rows;
};

class TScriptedResultSet final : public Corvane::IDBResultSet {
 public:
  explicit TScriptedResultSet(const TScriptedResult& Result) : FResult(Result) {}
  bool Next() override { return ++FRow < static_cast<int>(FResult.Rows.size()); }
  int FieldCount() const override { return static_cast<int>(FResult.Columns.size()); }
  std::string FieldName(int Index) const override { return FResult.Columns.at(Index); }
  int FieldIndex(std::string_view Name) const override {
    for (size_t I = 0; I < FResult.Columns.size(); ++I)
      if (Sys::SameText(FResult.Columns[I], Name)) return static_cast<int>(I);
    return -1;
  }
  Sys::Variant GetFieldValue(int Index) const override { return FResult.Rows.at(FRow).at(Index); }
  using IDBResultSet::GetFieldValue;

 private:
  TScriptedResult FResult;
  int FRow = -1;
};

class TScriptedConnection final : public Corvane::IDBConnection,
                                  public std::enable_shared_from_this<TScriptedConnection> {
 public:
  std::map<std::string, TScriptedResult> Script;
  std::vector<std::string> Queries;  // every query run, in order
  std::string FailingQuery;          // this query raises as a broken connection would

  void Connect() override {}
  void Disconnect() override {}
  bool IsConnected() const override { return true; }
  std::shared_ptr<Corvane::IDBStatement> CreateStatement() override {
    return std::make_shared<TStatement>(shared_from_this());
  }
  std::shared_ptr<Corvane::IDBTransaction> BeginTransaction() override {
    throw Sys::ENotSupportedException("scripted connection");
  }
  std::string SqlDialect() const override { return "Scripted"; }

 private:
  class TStatement final : public Corvane::IDBStatement {
   public:
    explicit TStatement(std::shared_ptr<TScriptedConnection> Owner) : FOwner(std::move(Owner)) {}
    void SetSqlText(std::string_view SQL) override { FSql = SQL; }
    void SetParameters(const Corvane::TDBParams&) override {}
    std::int64_t ExecuteStatement() override { throw Sys::ENotSupportedException("scripted connection"); }
    std::shared_ptr<Corvane::IDBResultSet> ExecuteQuery() override {
      FOwner->Queries.push_back(FSql);
      if (FSql == FOwner->FailingQuery) throw Sys::EInvalidOpException("connection lost");
      auto It = FOwner->Script.find(FSql);
      if (It == FOwner->Script.end()) {
        ADD_FAILURE() << "query not in the script: " << FSql;
        throw Sys::EInvalidOpException("query not in the script");
      }
      return std::make_shared<TScriptedResultSet>(It->second);
    }

   private:
    std::shared_ptr<TScriptedConnection> FOwner;
    std::string FSql;
  };
};

}  // namespace CorvaneTest
