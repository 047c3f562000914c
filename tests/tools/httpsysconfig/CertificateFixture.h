// Certificate stores for the tests: a temporary store root (set as the process's store root
// while it lives) and self-signed certificates written into it as PEM files.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/httpsysconfig/Tavik.Win.CertStore.h"

namespace Zeth::Testing {

// A fresh, empty store root for one test; removed with everything in it afterwards.
class TTempCertStores {
 public:
  TTempCertStores() {
    std::string Template = (std::filesystem::temp_directory_path() / "zeth-certs-XXXXXX").string();
    if (::mkdtemp(Template.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = Template;
    ::setenv(std::string(CertStoreRootVariable).c_str(), FRoot.c_str(), 1);
  }
  ~TTempCertStores() {
    ::unsetenv(std::string(CertStoreRootVariable).c_str());
    std::error_code Ignored;
    std::filesystem::remove_all(FRoot, Ignored);
  }
  TTempCertStores(const TTempCertStores&) = delete;
  TTempCertStores& operator=(const TTempCertStores&) = delete;

  [[nodiscard]] const std::filesystem::path& Root() const noexcept { return FRoot; }

  // The folder of store Name, made when missing.
  std::filesystem::path Store(const std::string& Name) const {
    auto Folder = FRoot / Name;
    std::filesystem::create_directories(Folder);
    return Folder;
  }

  // Writes a self-signed certificate for CommonName (none when empty) and Organisation
  // (none when empty) to the PEM file FileName of store StoreName, appending to a file that
  // exists; gives its SHA-1 thumbprint.
  std::vector<std::uint8_t> AddCertificate(const std::string& StoreName, const std::string& FileName,
                                           const std::string& CommonName, const std::string& Organisation = {},
                                           long Serial = 1) const {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Key(EVP_EC_gen("prime256v1"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> Cert(X509_new(), &X509_free);
    if (!Key || !Cert) throw std::runtime_error("OpenSSL allocation failed");
    X509_set_version(Cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(Cert.get()), Serial);
    ASN1_TIME_set(X509_getm_notBefore(Cert.get()), 1700000000);  // 2023-11-14 22:13:20 UTC
    ASN1_TIME_set(X509_getm_notAfter(Cert.get()), 2000000000);   // 2033-05-18 03:33:20 UTC
    X509_NAME* Name = X509_get_subject_name(Cert.get());
    auto AddEntry = [&](const char* Field, const std::string& Value) {
      if (!Value.empty())
        X509_NAME_add_entry_by_txt(Name, Field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(Value.c_str()),
                                   -1, -1, 0);
    };
    AddEntry("O", Organisation);
    AddEntry("CN", CommonName);
    X509_set_issuer_name(Cert.get(), Name);
    X509_set_pubkey(Cert.get(), Key.get());
    if (X509_sign(Cert.get(), Key.get(), EVP_sha256()) == 0) throw std::runtime_error("signing failed");

    const std::string Path = (Store(StoreName) / FileName).string();
    FILE* File = std::fopen(Path.c_str(), "ab");
    if (File == nullptr) throw std::runtime_error("cannot write " + Path);
    PEM_write_X509(File, Cert.get());
    std::fclose(File);

    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Length = 0;
    X509_digest(Cert.get(), EVP_sha1(), Digest, &Length);
    return {Digest, Digest + Length};
  }

 private:
  std::filesystem::path FRoot;
};

}  // namespace Zeth::Testing
