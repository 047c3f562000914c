/*
 * Fetches one page per call from the REST client and appends its new entities to the dataset's
 * list. The counters and the set of delivered URLs carry over between calls and decide the next
 * request and the end of the data.
 */
#include "rest/server/Orvid.Dataset.Source.h"

#include <algorithm>
#include <memory>

namespace Orvid {

namespace {

void AppendParam(std::string& Query, std::string_view Name, std::int32_t Value) {
  if (!Query.empty()) Query.append("&");
  Query.append(Name).append("=").append(std::to_string(Value));
}

}  // namespace

TOrvidObjectSource::TOrvidObjectSource(TOrvidClient& AClient, Sys::TClass AClass, std::string ABaseQuery,
                                       std::int32_t APageSize)
    : FClient(AClient), FClass(AClass), FBaseQuery(std::move(ABaseQuery)), FPageSize(APageSize) {}

bool TOrvidObjectSource::FetchMore(Trelk::IObjectList& List) {
  std::string Query = FBaseQuery;
  if (FCurrentFirstRow > 0) AppendParam(Query, "$skip", FCurrentFirstRow);
  std::int32_t PageLimit = NoRowLimit;
  if (FPageSize > 0) {
    // With 50 rows a page this asks for 50, or for fewer once less than that remains allowed.
    PageLimit = std::min(FRemainingRows, FPageSize);
    AppendParam(Query, "$top", PageLimit);
  }

  const std::unique_ptr<Sys::TList<Sys::TObject*>> Page = FClient.List(FClass, Query);
  std::int32_t PageCount = 0;  // entities appended
  for (Sys::TObject* Entity : *Page) {
    if (!FDelivered.insert(FClient.Model().CanonicalUrl(Entity)).second) continue;  // repeated by the server
    List.Add(Entity);
    --FRemainingRows;
    ++FCurrentFirstRow;
    ++PageCount;
    if (FRemainingRows == 0) break;  // a server sending more than "$top" asked for
  }
  // A page shorter than its limit is the last: 30 rows for a limit of 50 end the source without
  // another request. Repeated entities count towards that length, but not towards PageCount.
  FEOF = PageCount == 0 || FPageSize <= 0 || FRemainingRows <= 0 || Page->Count() < PageLimit;
  return PageCount > 0;
}

}  // namespace Orvid
