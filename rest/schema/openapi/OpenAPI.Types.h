// The enumerations and small types of the OpenAPI 2.0 document model: parameter
// locations, protocols, collection formats, security schemes and flows, the protocol set,
// the string list of the model and the "file" schema. The classes of the document are in
// OpenAPI.Classes*, OpenAPI.Document; their JSON in OpenAPI.Json.*.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/Sys.Collections.h"
#include "rest/schema/Orvid.JSchema.Classes.h"

namespace OpenAPI {

// JSON texts (enum-values attribute): "body", "query", "path", "header", "formData".
enum class TLocation : std::uint8_t { Body, Query, Path, Header, FormData };
// "http", "https", "ws", "wss".
enum class TProtocol : std::uint8_t { Http, Https, Ws, Wss };
// "csv", "ssv", "tsv", "pipes", "multi".
enum class TCollectionFormat : std::uint8_t { CSV, SSV, TSV, Pipes, Multi };
// "basic", "apiKey", "oauth2".
enum class TSecuritySchemeType : std::uint8_t { Basic, ApiKey, Oauth2 };
// "none", "implicit", "password", "application", "accessCode".
enum class TSecurityFlow : std::uint8_t { None, Implicit, Password, App, AccessCode };

// A set of TProtocol; the empty set has no bit set.
class TProtocols {
 public:
  constexpr TProtocols() noexcept = default;
  constexpr TProtocols(std::initializer_list<TProtocol> Protocols) noexcept {
    for (TProtocol P : Protocols) Include(P);
  }
  [[nodiscard]] constexpr bool Contains(TProtocol P) const noexcept { return (FBits & Bit(P)) != 0; }
  constexpr void Include(TProtocol P) noexcept { FBits = static_cast<std::uint8_t>(FBits | Bit(P)); }
  constexpr void Exclude(TProtocol P) noexcept { FBits = static_cast<std::uint8_t>(FBits & ~Bit(P)); }
  [[nodiscard]] constexpr bool IsEmpty() const noexcept { return FBits == 0; }
  friend constexpr bool operator==(TProtocols, TProtocols) noexcept = default;

 private:
  static constexpr std::uint8_t Bit(TProtocol P) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(P));
  }
  std::uint8_t FBits = 0;
};

// A list of texts (tags of an operation).
class TOpenAPIStrings : public Sys::TList<std::string> {
  SYS_CLASS(TOpenAPIStrings)

 public:
  // The list in List, created there first when List is empty.
  static TOpenAPIStrings& Return(std::unique_ptr<TOpenAPIStrings>& List);
};

// A schema of type "file" (uploads and downloads), written as {"type":"file"}.
class TFileSchema : public Orvid::TJsonSchema {
  SYS_CLASS(TFileSchema)

 public:
  [[nodiscard]] std::string GetType() const override;
};

}  // namespace OpenAPI
