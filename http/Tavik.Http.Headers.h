// HTTP header collection shared by every client and server message object.
// Names are stored lower-cased so lookups ignore case; values are stored trimmed.
// Raw header text (one "name:value" line per entry) converts both ways for hosts.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Exceptions.h"

namespace Tavik {

// Raised when a header name or value would carry CR or LF onto the wire.
SYS_DECLARE_EXCEPTION_MSG(EHttpHeaderInvalid, Sys::Exception, "Invalid character in HTTP header \"%s\"");

// One header field; the name is always lower case.
class THttpHeaderInfo {
 public:
  THttpHeaderInfo(std::string AName, std::string AValue) : FName(std::move(AName)), FValue(std::move(AValue)) {}
  const std::string& Name() const noexcept { return FName; }
  const std::string& Value() const noexcept { return FValue; }

 private:
  friend class THttpHeaders;
  std::string FName;   // lower-cased header name, also the lookup key
  std::string FValue;  // trimmed value; repeated fields joined with ","
};

// Read-only view of a header collection.
class IReadOnlyHttpHeaders {
 public:
  virtual ~IReadOnlyHttpHeaders() = default;
  [[nodiscard]] virtual std::string Get(std::string_view HeaderName) const = 0;
  [[nodiscard]] virtual bool Exists(std::string_view HeaderName) const = 0;
  [[nodiscard]] virtual std::span<const THttpHeaderInfo> GetAllHeaders() const = 0;
};

// Owned by one message object and used by one thread at a time. Entries are
// kept in a small vector: messages carry a handful of headers, so a linear scan
// with an allocation-free case-insensitive compare beats hashing.
class THttpHeaders final : public IReadOnlyHttpHeaders {
 public:
  THttpHeaders() = default;

  void SetValue(std::string_view HeaderName, std::string_view HeaderValue);
  void AddValue(std::string_view HeaderName, std::string_view HeaderValue);
  [[nodiscard]] std::string Get(std::string_view HeaderName) const override;
  [[nodiscard]] bool Exists(std::string_view HeaderName) const override;
  // True and the value when present; False and HeaderValue untouched otherwise.
  [[nodiscard]] bool GetIfExists(std::string_view HeaderName, std::string& HeaderValue) const;
  // The stored value, or nullptr when absent; valid until the entry changes.
  [[nodiscard]] const std::string* Find(std::string_view HeaderName) const noexcept;
  void Remove(std::string_view HeaderName);
  void Clear() noexcept { FHeaders.clear(); }

  // Live entries, in insertion order. A reference stays valid until the collection
  // gains or loses an entry (a replaced value is updated in place).
  [[nodiscard]] std::span<const THttpHeaderInfo> GetAllHeaders() const override { return FHeaders; }
  [[nodiscard]] std::span<const THttpHeaderInfo> AllHeaders() const { return FHeaders; }

  // "name:value" CR LF per entry, then one more CR LF.
  [[nodiscard]] std::string GetRawWideHeaders() const;
  // Replaces the content with the header lines of Text (no request or status line).
  void SetRawWideHeaders(std::string_view Text);

 private:
  [[nodiscard]] std::ptrdiff_t IndexOf(std::string_view HeaderName) const noexcept;

  std::vector<THttpHeaderInfo> FHeaders;  // at most one entry per lower-cased name
};

}  // namespace Tavik
