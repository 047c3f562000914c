// Parsed absolute URIs (each component kept as written and percent-decoded) and
// the cursor over path segments that modules walk. Percent coding lives in Tavik.Utils.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Exceptions.h"

namespace Tavik {

// URI format error: an explicit port outside 0..65535 or an unclosed IPv6 literal.
SYS_DECLARE_EXCEPTION_MSG(UriBadFormatException, Sys::Exception, "Invalid URI \"%s\"");

// Immutable after construction; safe to share between threads for reading.
class TUri {
 public:
  explicit TUri(std::string_view AUri);
  TUri(const TUri&) = default;  // the same as parsing OriginalUri again
  TUri& operator=(const TUri&) = default;

  [[nodiscard]] std::unique_ptr<TUri> Clone() const { return std::make_unique<TUri>(*this); }

  const std::string& Scheme() const noexcept { return FScheme; }
  const std::string& Fragment() const noexcept { return FFragment; }
  const std::string& OriginalFragment() const noexcept { return FOriginalFragment; }
  const std::string& Query() const noexcept { return FQuery; }
  const std::string& OriginalQuery() const noexcept { return FOriginalQuery; }
  const std::string& Host() const noexcept { return FHost; }
  const std::string& Path() const noexcept { return FPath; }
  const std::string& OriginalPath() const noexcept { return FOriginalPath; }
  const std::string& UserInfo() const noexcept { return FUserInfo; }
  std::int32_t Port() const noexcept { return FPort; }
  const std::string& OriginalUri() const noexcept { return FUri; }
  const std::vector<std::string>& Segments() const noexcept { return FSegments; }

  [[nodiscard]] std::string GetAuthority() const;
  [[nodiscard]] std::string Authority() const { return GetAuthority(); }
  [[nodiscard]] bool IsDefaultPort() const noexcept;

  [[nodiscard]] static std::string PercentEncode(std::string_view S);
  [[nodiscard]] static std::string PercentDecode(std::string_view S);
  [[nodiscard]] static bool HasScheme(std::string_view S);
  // Removes "letters://" from the front of S and returns the letters; empty
  // (and S unchanged) when S does not start that way.
  static std::string ExtractScheme(std::string_view& S);

 private:
  void ParseUri(std::string_view Text);

  std::string FScheme;                 // lower case, without "://"; empty when absent
  std::string FFragment;               // decoded FOriginalFragment
  std::string FOriginalFragment;       // with its leading "#"; empty when absent
  std::string FQuery;                  // decoded FOriginalQuery
  std::string FOriginalQuery;          // with its leading "?"; empty when absent
  std::string FHost;                   // as written; an IPv6 literal keeps its brackets
  std::string FPath;                   // decoded FOriginalPath
  std::string FOriginalPath;           // from the leading "/"; "/" when the text has none
  std::string FUserInfo;               // text before "@" in the authority
  std::int32_t FPort = 0;              // explicit port, else 80/443 by scheme, else 0
  std::string FUri;                    // the text given to the constructor
  std::vector<std::string> FSegments;  // non-empty path segments, decoded
};

// Forward-only cursor over path segments; owns its copy of the segments.
class TUriSegmentStack {
 public:
  explicit TUriSegmentStack(std::vector<std::string> ASegments)
      : FSegments(std::move(ASegments)), FLength(std::int32_t(FSegments.size())) {}

  // Segments not yet popped; -N after N pops past the end.
  [[nodiscard]] std::int32_t Count() const noexcept { return FLength - FCurrent; }
  [[nodiscard]] const std::string& Peek() const noexcept;
  std::string Pop();

 private:
  std::vector<std::string> FSegments;
  std::int32_t FLength;       // number of segments, fixed at construction
  std::int32_t FCurrent = 0;  // cursor; may run past FLength
};

}  // namespace Tavik
