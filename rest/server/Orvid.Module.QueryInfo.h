// The query options of one REST request: $filter, $orderby and $expand parsed into trees,
// $top, $skip, $format and $inlinecount validated, other "$" options refused, and every
// other parameter kept as a custom parameter. Applying them to ORM criteria is
// Orvid.Corvane.CriteriaBuilder's work; reading the count and format options the handler's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "rest/model/Orvid.Model.Classes.h"
#include "rest/server/Orvid.Query.Expression.h"

namespace Orvid {

enum class TQueryPayloadFormat : std::uint8_t { None, Atom, Xml, VerboseJson, Json, Custom };

enum class TQueryInlineCount : std::uint8_t { None, AllPages };

// One per request; not thread-safe. Owns the parsed trees; borrows the model.
//
//   TOrvidQueryInfo Info(Model, Request.Uri().Query());
//   if (!Info.Solved()) Info.Solve();   // raises the query errors (400)
//
// Option names are compared without regard to case; a repeated $filter, $orderby or $expand
// adds to the earlier ones, a repeated $top, $skip, $format or $inlinecount replaces its
// value. Negative $top and $skip values are accepted here.
class TOrvidQueryInfo : public Sys::TObject {
 public:
  using TFilters = std::vector<TQueryExpressionPtr>;
  using TOrders = std::vector<std::unique_ptr<TQueryOrderInfo>>;
  using TExpandItems = std::vector<std::unique_ptr<TQueryExpandInfo>>;

  // AQuery: the query part of the request URI, with or without its leading "?".
  TOrvidQueryInfo(const TOrvidModel& AModel, std::string AQuery);
  TOrvidQueryInfo(const TOrvidQueryInfo&) = delete;
  TOrvidQueryInfo& operator=(const TOrvidQueryInfo&) = delete;

  // Parses the options. A failure raises the option's error; the options parsed before it
  // stay, and Solved stays false.
  void Solve();

  [[nodiscard]] const TOrvidModel& Model() const noexcept { return *FModel; }
  [[nodiscard]] const std::string& Query() const noexcept { return FQuery; }
  // The parameters that are no system option: percent-encoded name, "=", encoded value.
  [[nodiscard]] const std::vector<std::string>& Custom() const noexcept { return FCustom; }
  [[nodiscard]] const TFilters& Filters() const noexcept { return FFilters; }
  [[nodiscard]] const TOrders& Orders() const noexcept { return FOrders; }
  [[nodiscard]] const TExpandItems& ExpandItems() const noexcept { return FExpandItems; }
  // Filled by whoever resolves the expand items; empty here.
  [[nodiscard]] std::unordered_set<TOrvidProperty*>& ExpandProps() noexcept { return FExpandProps; }
  // True for an empty query or "?".
  [[nodiscard]] bool IsEmpty() const noexcept { return FIsEmpty; }
  [[nodiscard]] std::int32_t Skip() const noexcept { return FSkip; }
  [[nodiscard]] bool HasSkip() const noexcept { return FHasSkip; }
  [[nodiscard]] std::int32_t Top() const noexcept { return FTop; }
  [[nodiscard]] bool HasTop() const noexcept { return FHasTop; }
  [[nodiscard]] TQueryPayloadFormat Format() const noexcept { return FFormat; }
  // The $format value as received.
  [[nodiscard]] const std::string& FormatValue() const noexcept { return FFormatValue; }
  [[nodiscard]] bool Solved() const noexcept { return FSolved; }
  [[nodiscard]] TQueryInlineCount InlineCount() const noexcept { return FInlineCount; }

 private:
  void SolveParam(const std::string& Name, const std::string& Value);

  const TOrvidModel* FModel;  // borrowed
  std::string FQuery;
  std::vector<std::string> FCustom;
  TFilters FFilters;
  TOrders FOrders;
  TExpandItems FExpandItems;
  std::unordered_set<TOrvidProperty*> FExpandProps;  // properties borrowed from the model
  bool FIsEmpty;
  std::int32_t FSkip = 0;
  bool FHasSkip = false;
  std::int32_t FTop = 0;
  bool FHasTop = false;
  TQueryPayloadFormat FFormat = TQueryPayloadFormat::None;
  std::string FFormatValue;
  bool FSolved;
  TQueryInlineCount FInlineCount = TQueryInlineCount::None;
};

}  // namespace Orvid
