// Parameter naming of the driver layer.
#include "orm/core/Corvane.Drivers.Utils.h"

#include <algorithm>

#include "platform/Sys.Text.h"

namespace Corvane {

namespace {

// Makes parameter names that can follow ":" in SQL and are unique in their list, by cleaning the
// proposal, comparing it without regard to case and numbering it until free.
bool IsTaken(const TDBParams& Params, std::string_view Name) {
  return std::any_of(Params.begin(), Params.end(),
                     [&](const TDBParam& P) { return Sys::SameText(P.ParamName(), Name); });
}

std::string SafeIdentifier(std::string_view Name) {
  std::string Result(Name);
  for (char& C : Result) {
    const bool Ok = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
    if (!Ok) C = '_';
  }
  return Result;
}

}  // namespace

std::string TDBUtils::GetValidParamName(const TDBParams& Params, std::string_view ProposedName) {
  // Cleaning comes before the look-up because different proposals can meet: "a.b" and "a-b" both
  // become "a_b", so the second ends as "a_b1".
  const std::string Base = ProposedName.empty() ? std::string("p_") : SafeIdentifier(ProposedName);
  if (!ProposedName.empty() && !IsTaken(Params, Base)) return Base;
  // An empty proposal with two parameters present starts at "p_2"; a taken "Name" tries "Name1",
  // then "Name2".
  for (std::size_t N = ProposedName.empty() ? Params.size() : 1;; ++N) {
    std::string Candidate = Base + std::to_string(N);
    if (!IsTaken(Params, Candidate)) return Candidate;
  }
}

}  // namespace Corvane
