// Stateless text helpers of the REST framework: URL joining, "Name(Key)" segments,
// qualified names, and the date forms of its JSON. None of them raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Orvid {

class TOrvidUtils {
 public:
  // Base, then "/" unless Base is empty or already ends with one, then Relative as is
  // (a leading "/" of Relative is kept, so "a/" + "/b" gives "a//b").
  [[nodiscard]] static std::string CombineUrlFast(std::string_view Base, std::string_view Relative);
  // Splits "Customers(10)" into "Customers" and "10": the name before the first "(", the key
  // up to the final ")". False (both cleared) without a name, a key or a closing ")".
  [[nodiscard]] static bool GetNameAndKey(std::string_view Segment, std::string& Name, std::string& Key);
  // Splits at the last ".": "A.B.C" gives "A.B" and "C"; without a dot the namespace is empty.
  static void GetQualifiedName(std::string_view QualifiedName, std::string& Namespace, std::string& Name);
  // Seconds since 1970-01-01 00:00 of the value taken as is (no time-zone conversion),
  // rounded half to even; values beyond the 64-bit range saturate, not-a-number gives 0.
  [[nodiscard]] static int64_t DateTimeToUnix(double Value) noexcept;
  // "\/Date(<milliseconds since 1970>)\/", backslashes included.
  [[nodiscard]] static std::string DateTimeToJson(double Value);
  // Empty gives Default; exactly "true", "1" or "yes" give true; anything else false.
  [[nodiscard]] static bool XSBoolean(std::string_view Value, bool Default) noexcept;
};

}  // namespace Orvid
