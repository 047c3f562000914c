// Reads and changes the HTTP Server API's URL reservations and SSL certificate bindings.
// Every change needs administrative rights; the caller's process must have them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Guid.h"
#include "platform/Sys.Sets.h"
#include "platform/Sys.Streams.h"
#include "tools/httpsysconfig/Tavik.HttpSys.Api.h"

namespace Zeth {

enum class TSidType : std::uint8_t { Everyone, CurrentUser, LocalService, NetworkService };
using TSidTypes = Sys::TEnumSet<TSidType>;

using Sys::TBytes;

// One URL reservation as the API returned it. Owns the returned record, whose text
// pointers point into the same buffer.
class TUrlAclInfo {
 public:
  explicit TUrlAclInfo(TBytes Buffer);
  TUrlAclInfo(const TUrlAclInfo&) = delete;
  TUrlAclInfo& operator=(const TUrlAclInfo&) = delete;

  [[nodiscard]] std::string UrlPrefix() const;
  [[nodiscard]] std::string SecurityDescriptor() const;

 private:
  TBytes FBuffer;
  const HTTP_SERVICE_CONFIG_URLACL_SET* FInfo;  // start of FBuffer
};

// One SSL certificate binding as the API returned it; built like TUrlAclInfo.
class TSslCertInfo {
 public:
  explicit TSslCertInfo(TBytes Buffer);
  TSslCertInfo(const TSslCertInfo&) = delete;
  TSslCertInfo& operator=(const TSslCertInfo&) = delete;

  [[nodiscard]] std::string Ip() const;  // numeric host text, IPv4 or IPv6
  [[nodiscard]] std::uint16_t Port() const;
  [[nodiscard]] TBytes Thumbprint() const;
  [[nodiscard]] std::string ThumbprintText() const;  // lower-case hexadecimal, no separators
  [[nodiscard]] Sys::TGUID AppId() const;
  [[nodiscard]] std::string CertificateStoreName() const;  // "My" when none was stored

 private:
  TBytes FBuffer;
  const HTTP_SERVICE_CONFIG_SSL_SET* FInfo;  // start of FBuffer
};

// The configuration store of the HTTP Server API. Single-threaded; owns both lists. Objects
// handed out by Reservations/SslCerts stay valid until the same list is loaded again.
class THttpSysServerConfig {
 public:
  // Raises EHttpApiException when httpapi.dll is missing or does not initialize.
  THttpSysServerConfig();
  ~THttpSysServerConfig();
  THttpSysServerConfig(const THttpSysServerConfig&) = delete;
  THttpSysServerConfig& operator=(const THttpSysServerConfig&) = delete;

  // Loaded on first read; Refresh* reload.
  [[nodiscard]] const std::vector<std::unique_ptr<TUrlAclInfo>>& Reservations();
  [[nodiscard]] const std::vector<std::unique_ptr<TSslCertInfo>>& SslCerts();
  void RefreshReservations();
  void RefreshSslCerts();

  void ReserveUrl(std::string_view AUrlPrefix, std::string_view SecurityDescriptor);
  // Grants execute access ("D:" and one "(A;;GX;;;<account>)" entry per kind, in ordinal order).
  void ReserveUrl(std::string_view AUrlPrefix, TSidTypes SidTypes);
  void RemoveUrl(std::string_view AUrlPrefix);
  [[nodiscard]] bool IsUrlReserved(std::string_view AUrlPrefix);

  // IpAddress must be IPv4 text; raises Sys::Exception "Invalid IP: %s" otherwise.
  void AddSslCert(std::string_view IpAddress, std::int32_t Port, const Sys::TGUID& AppId, const TBytes& Hash,
                  std::string_view StoreName);
  void RemoveSsl(std::string_view IpAddress, std::int32_t Port);

  // "" -> "/", a final "/" appended when missing.
  [[nodiscard]] static std::string NormalizeUrlPrefix(std::string_view AUrlPrefix);

 private:
  void LoadReservations();
  void LoadSslCerts();

  std::vector<std::unique_ptr<TUrlAclInfo>> FReservations;
  bool FListLoaded = false;
  std::vector<std::unique_ptr<TSslCertInfo>> FSslList;
  bool FSslListLoaded = false;
};

// The SDDL text of the current user's SID.
[[nodiscard]] std::string GetCurrentUserSid();

}  // namespace Zeth
