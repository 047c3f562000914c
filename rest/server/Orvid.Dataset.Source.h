// An object source that pages the entities of one class from a REST server into an
// object dataset, through a TOrvidClient: "$skip" and "$top" for the pages, "$count" for
// the record count.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "orm/core/Corvane.ObjectSource.h"
#include "rest/server/Orvid.Client.h"

namespace Orvid {

// Borrows the client, which must outlive it; the objects it delivers belong as the
// client's ReturnedInstancesOwnership says. One thread at a time.
//
// The server is not trusted to page: an entity delivered before (by its canonical URL)
// is not delivered again, and a page that brings no new entity ends the source, so a
// server that ignores "$skip" and repeats its pages cannot keep a fetch-all loop going.
class TOrvidObjectSource : public Corvane::TObjectSource {
 public:
  // No row limit: rows still allowed start at this.
  static constexpr std::int32_t NoRowLimit = 2147483647;

  // BaseQuery: query options without paging ("$filter=...&$orderby=..."); PageSize 0 or
  // less fetches everything with one request.
  TOrvidObjectSource(TOrvidClient& AClient, Sys::TClass AClass, std::string ABaseQuery, std::int32_t APageSize);

  bool FetchMore(Trelk::IObjectList& List) override;
  bool Fetching() override { return !FEOF; }
  Sys::TClass ObjectClass() override { return FClass; }
  bool CanRetrieveRecordCount() override { return true; }
  // The client's Count with the base query.
  std::int32_t RetrieveRecordCount() override { return FClient.Count(FClass, FBaseQuery); }

 private:
  TOrvidClient& FClient;
  Sys::TClass FClass;
  std::string FBaseQuery;
  bool FEOF = false;                           // no further page is to be fetched
  std::int32_t FRemainingRows = NoRowLimit;    // rows still allowed
  std::int32_t FCurrentFirstRow = 0;           // rows fetched so far: the next page's "$skip"
  std::int32_t FPageSize;                      // rows per page; 0 or less: one request for all
  std::unordered_set<std::string> FDelivered;  // canonical URLs of the entities delivered
};

}  // namespace Orvid
