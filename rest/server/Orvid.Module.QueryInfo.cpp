/*
 * Breaks the raw query string into parameters and sorts each one, by its lower-cased name, into a
 * field of TOrvidQueryInfo. Solve runs the loop and SolveParam handles one parameter, leaving
 * expressions to the query parsers and numbers and formats to the two local helpers. Problems
 * leave as exceptions, so reaching the end of the loop is what marks the query solved.
 */
#include "rest/server/Orvid.Module.QueryInfo.h"

#include "core/Trelk.SysUtils.h"
#include "http/Tavik.Utils.h"
#include "platform/Sys.Text.h"
#include "rest/server/Orvid.Module.Exceptions.h"
#include "rest/server/Orvid.Query.Exceptions.h"
#include "rest/server/Orvid.Query.Parser.h"

namespace Orvid {

namespace {

// MakeError runs only on failure, which lets each option raise its own exception type: "abc" for
// $top throws EQueryInvalidTop.
std::int32_t ParseWhole(const std::string& Value, auto MakeError) {
  std::int32_t Result = 0;
  if (!Trelk::TryStrToInt(Value, Result)) throw MakeError(Value);
  return Result;
}

// An unknown or empty name is no error but Custom; the caller keeps the raw text for whoever
// interprets it.
TQueryPayloadFormat ParseFormat(std::string_view Value) {
  const std::string Key = Sys::LowerCase(Sys::Trim(Value));
  if (Key == "json") return TQueryPayloadFormat::Json;
  if (Key == "verbosejson") return TQueryPayloadFormat::VerboseJson;
  if (Key == "atom") return TQueryPayloadFormat::Atom;
  if (Key == "xml") return TQueryPayloadFormat::Xml;
  return TQueryPayloadFormat::Custom;
}

}  // namespace

// Relies on the declaration order of the members: FQuery is filled before FIsEmpty reads it, and
// FIsEmpty before FSolved.
TOrvidQueryInfo::TOrvidQueryInfo(const TOrvidModel& AModel, std::string AQuery)
    : FModel(&AModel), FQuery(std::move(AQuery)), FIsEmpty(FQuery.empty() || FQuery == "?"), FSolved(FIsEmpty) {}

// A second call would append the filters, orders and expand items again, hence the caller's check
// of Solved.
void TOrvidQueryInfo::Solve() {
  if (FIsEmpty) return;
  for (const Tavik::TQueryParam& Param : Tavik::TTavikUtils::GetQueryParams(FQuery)) {
    // Without this skip an empty piece would end up among the custom parameters as a bare "=".
    if (Param.Key.empty() && Param.Value.empty()) continue;
    SolveParam(Param.Key, Param.Value);
  }
  FSolved = true;
}

void TOrvidQueryInfo::SolveParam(const std::string& Name, const std::string& Value) {
  // A parameter written without "=" is keyed by its own text.
  const std::string Key = Sys::LowerCase(Name.empty() ? Value : Name);
  if (Key == "$filter") {
    FFilters.push_back(TQueryParser(Value).Parse());
  } else if (Key == "$orderby") {
    for (auto& Item : TQueryOrderParser(Value).ParseOrders()) FOrders.push_back(std::move(Item));
  } else if (Key == "$expand") {
    for (auto& Item : TQueryExpandParser(Value).ParseItems()) FExpandItems.push_back(std::move(Item));
  } else if (Key == "$top") {
    FTop = ParseWhole(Value, [](const std::string& V) { return EQueryInvalidTop(V); });
    // Set only after the parse succeeded; it tells an explicit $top=0 from no $top at all.
    FHasTop = true;
  } else if (Key == "$skip") {
    FSkip = ParseWhole(Value, [](const std::string& V) { return EQueryInvalidSkip(V); });
    FHasSkip = true;
  } else if (Key == "$format") {
    FFormat = ParseFormat(Value);
    FFormatValue = Value;
  } else if (Key == "$inlinecount") {
    if (Sys::SameText(Value, "allpages"))
      FInlineCount = TQueryInlineCount::AllPages;
    else if (Sys::SameText(Value, "none"))
      FInlineCount = TQueryInlineCount::None;
    else
      throw EQueryInvalidInlineCount(Value);
  } else if (Key.starts_with('$')) {
    throw EOrvidHttpUnsupportedQuery(Name);
  } else {
    // Uses Name, not Key, so a custom parameter keeps the letter case it was sent with.
    FCustom.push_back(Tavik::TTavikUtils::PercentEncode(Name) + "=" + Tavik::TTavikUtils::PercentEncode(Value));
  }
}

}  // namespace Orvid
