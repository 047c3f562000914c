// The local machine's certificate stores, as the configuration tool reads them. On this
// platform a store is a folder of PEM files below the store root; the folder's name is the
// store's name ("My", "Root", ...), matched without regard to case. Certificates are read with
// OpenSSL when the store is opened; a store object is a snapshot and never changes the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sys.Streams.h"

namespace Zeth {

// Files larger than this are not read as certificate files (a store holds small PEM files).
inline constexpr std::size_t MaxCertificateFileBytes = 1024 * 1024;

// Environment variable naming the folder that holds the stores.
inline constexpr std::string_view CertStoreRootVariable = "ZETH_CERT_STORE_ROOT";

// The folder that holds the stores: $ZETH_CERT_STORE_ROOT, else $XDG_DATA_HOME/zeth/certstores,
// else $HOME/.local/share/zeth/certstores.
[[nodiscard]] std::string CertStoreRoot();

struct TCertificate {
  Sys::TBytes Sha1Hash;      // the thumbprint: SHA-1 of the DER encoding
  std::string DisplayName;   // the subject's common name, else organisation, unit or e-mail, else the subject
  std::string Subject;       // RFC 2253 text
  std::string Issuer;        // RFC 2253 text
  std::string SerialNumber;  // upper-case hexadecimal
  std::string NotBefore;     // "yyyy-mm-dd hh:nn:ss" UTC
  std::string NotAfter;      // "yyyy-mm-dd hh:nn:ss" UTC
  std::string FileName;      // the PEM file it came from, without folder
  std::string Pem;           // the certificate's own PEM block
};

// Lower-case hexadecimal without separators, as thumbprints are written.
[[nodiscard]] std::string HashToHex(std::span<const std::uint8_t> Hash);

class TCertStore {
 public:
  // Reads the store StoreName below CertStoreRoot(). Raises Sys::EOSError when the name is
  // not a plain folder name (empty, "." or "..", a path separator or a control character)
  // or when there is no such store. Unreadable files and files that hold no certificate are
  // skipped.
  [[nodiscard]] static TCertStore OpenSystemStore(std::string_view StoreName);

  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  // In file-name order, and within a file in the order written.
  [[nodiscard]] const std::vector<TCertificate>& Certificates() const noexcept { return FCertificates; }
  // The certificate whose SHA-1 thumbprint is Hash; nullptr when the store has none.
  [[nodiscard]] const TCertificate* FindBySha1(std::span<const std::uint8_t> Hash) const noexcept;

 private:
  TCertStore() = default;

  std::string FName;
  std::vector<TCertificate> FCertificates;
};

}  // namespace Zeth
