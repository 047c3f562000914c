// Certificate stores as folders of PEM files, read with OpenSSL.
#include "tools/httpsysconfig/Tavik.Win.CertStore.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/Sys.Exceptions.h"
#include "platform/Sys.Format.h"
#include "platform/Sys.Folders.h"
#include "platform/Sys.Text.h"
#include "tools/httpsysconfig/Tavik.HttpSys.Api.h"

namespace Zeth {
namespace {

namespace fs = std::filesystem;

// Opens a named certificate store, which is a folder of PEM files, and turns its certificates into
// plain strings and bytes. OpenSystemStore checks the name, finds the folder, sorts its files and
// passes them to ReadPemFile, which has Describe convert each certificate it reads. The results
// are copies, so no OpenSSL object outlives the reading of its file. A bad or unknown store name
// raises an exception, while a file that cannot be read adds nothing.
constexpr std::uint32_t ERROR_INVALID_NAME = 123;

// Does not return, so callers can use it as a guard and go on without an else branch.
[[noreturn]] void RaiseOSError(std::uint32_t Code) {
  throw Sys::EOSError(Sys::Format("System Error. Code: %d.\r\n%s", Code, SysErrorMessage(Code)));
}

// These deleters let the functions below return early without leaking the OpenSSL object.
struct TBioFree {
  void operator()(BIO* B) const noexcept { BIO_free(B); }
};
struct TX509Free {
  void operator()(X509* C) const noexcept { X509_free(C); }
};
using TBioPtr = std::unique_ptr<BIO, TBioFree>;
using TX509Ptr = std::unique_ptr<X509, TX509Free>;

// BIO_get_mem_data hands out a pointer into the BIO's own memory, so the text must be copied while
// the BIO is still alive.
std::string BioText(BIO* Bio) {
  char* Data = nullptr;
  const long Length = BIO_get_mem_data(Bio, &Data);
  return Length > 0 ? std::string(Data, static_cast<std::size_t>(Length)) : std::string();
}

std::string NameText(const X509_NAME* Name) {
  TBioPtr Bio(BIO_new(BIO_s_mem()));
  if (!Bio || X509_NAME_print_ex(Bio.get(), Name, 0, XN_FLAG_RFC2253) < 0) return {};
  return Sys::SanitizeUtf8(BioText(Bio.get()));
}

// The first entry of the name with the given object id, as UTF-8; "" when there is none.
std::string NameEntry(const X509_NAME* Name, int Nid) {
  // The -1 starts the search before the first entry; a negative result means the name has no such
  // entry.
  const int Index = X509_NAME_get_index_by_NID(Name, Nid, -1);
  if (Index < 0) return {};
  const ASN1_STRING* Value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(Name, Index));
  unsigned char* Utf8 = nullptr;
  // On success OpenSSL allocates Utf8, and this function must free it with OPENSSL_free once the
  // text is copied. On failure the length is negative.
  const int Length = ASN1_STRING_to_UTF8(&Utf8, Value);
  if (Length < 0) return {};
  std::string Text(reinterpret_cast<const char*>(Utf8), static_cast<std::size_t>(Length));
  OPENSSL_free(Utf8);
  return Sys::SanitizeUtf8(Text);
}

// Takes the first kind of entry that yields text, so an empty common name is passed over just like
// a missing one. A subject with none of the four falls back to its full name text.
std::string DisplayNameOf(const X509_NAME* Subject) {
  for (int Nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName, NID_pkcs9_emailAddress})
    if (std::string Text = NameEntry(Subject, Nid); !Text.empty()) return Text;
  return NameText(Subject);
}

std::string TimeText(const ASN1_TIME* Time) {
  std::tm Tm{};
  // The null test is needed because ASN1_TIME_to_tm would fill in the current time for a null
  // pointer.
  if (Time == nullptr || ASN1_TIME_to_tm(Time, &Tm) != 1) return {};
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025-01.
  return Sys::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday, Tm.tm_hour,
                     Tm.tm_min, Tm.tm_sec);
}

// Goes through a big number because serials can be longer than the built-in integers. BN_bn2hex
// writes whole bytes, so 10 becomes "0A". Both the number and the text belong to this function and
// are freed after the copy.
std::string SerialText(const ASN1_INTEGER* Serial) {
  BIGNUM* Number = ASN1_INTEGER_to_BN(Serial, nullptr);
  if (Number == nullptr) return {};
  char* Hex = BN_bn2hex(Number);
  std::string Text = Hex ? Hex : "";
  OPENSSL_free(Hex);
  BN_free(Number);
  return Text;
}

// Encodes the certificate anew, so the text holds this one block without anything else the file
// contained.
std::string PemOf(X509* Certificate) {
  TBioPtr Bio(BIO_new(BIO_s_mem()));
  if (!Bio || PEM_write_bio_X509(Bio.get(), Certificate) != 1) return {};
  return BioText(Bio.get());
}

// Borrows the certificate; the name, serial and time pointers fetched here belong to it and must
// not be freed.
TCertificate Describe(X509* Certificate, const std::string& FileName) {
  TCertificate Result;
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int DigestLength = 0;
  if (X509_digest(Certificate, EVP_sha1(), Digest, &DigestLength) == 1)
    Result.Sha1Hash.assign(Digest, Digest + DigestLength);
  const X509_NAME* Subject = X509_get_subject_name(Certificate);
  Result.DisplayName = DisplayNameOf(Subject);
  Result.Subject = NameText(Subject);
  Result.Issuer = NameText(X509_get_issuer_name(Certificate));
  Result.SerialNumber = SerialText(X509_get0_serialNumber(Certificate));
  Result.NotBefore = TimeText(X509_get0_notBefore(Certificate));
  Result.NotAfter = TimeText(X509_get0_notAfter(Certificate));
  Result.FileName = FileName;
  Result.Pem = PemOf(Certificate);
  return Result;
}

// The file's bytes, or nothing when it cannot be read or is larger than a certificate file is.
bool ReadSmallFile(const fs::path& Path, std::string& Bytes) {
  std::error_code Error;
  const auto Size = fs::file_size(Path, Error);
  // The size is tested before the buffer is allocated: a file of 1048576 bytes is still read, one
  // of 1048577 is not.
  if (Error || Size > MaxCertificateFileBytes) return false;
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  Bytes.resize(static_cast<std::size_t>(Size));
  In.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  // Cuts the buffer to what was really read, in case the file shrank after its size was taken.
  Bytes.resize(static_cast<std::size_t>(In.gcount()));
  return true;
}

void ReadPemFile(const fs::path& Path, std::vector<TCertificate>& Into) {
  std::string Bytes;
  if (!ReadSmallFile(Path, Bytes)) return;
  // The BIO reads straight from Bytes without copying, so Bytes must be declared first and stay
  // unchanged. The size limit keeps the cast to int in range.
  TBioPtr Bio(BIO_new_mem_buf(Bytes.data(), static_cast<int>(Bytes.size())));
  if (!Bio) return;
  const std::string FileName = Path.filename().string();
  // Reads certificate blocks in file order, passing over other kinds of PEM block. The first
  // failed read ends the loop, be it the end of the file or a damaged block; certificates found
  // before it are kept.
  while (TX509Ptr Certificate{PEM_read_bio_X509(Bio.get(), nullptr, nullptr, nullptr)})
    Into.push_back(Describe(Certificate.get(), FileName));
  ERR_clear_error();  // the read that ends the loop leaves its "no start line" behind
}

// The cast to unsigned char matters where char is signed: bytes of UTF-8 letters would otherwise
// be negative and count as control characters.
bool IsPlainFolderName(std::string_view Name) noexcept {
  if (Name.empty() || Name == "." || Name == "..") return false;
  return std::none_of(Name.begin(), Name.end(),
                      [](char C) { return C == '/' || C == '\\' || static_cast<unsigned char>(C) < 0x20; });
}

// Walks the root because the match ignores case, which a direct path look-up may not. If two
// folders differ just in case, the first one the directory lists wins. An unreadable root gives
// the empty path, as if there were no such store.
fs::path FindStoreFolder(const fs::path& Root, std::string_view StoreName) {
  std::error_code Error;
  for (fs::directory_iterator It(Root, Error), End; !Error && It != End; It.increment(Error)) {
    if (Sys::SameText(It->path().filename().string(), StoreName) && It->is_directory(Error)) return It->path();
  }
  return {};
}

}  // namespace

std::string CertStoreRoot() {
  // A variable that is set but empty counts as not set.
  if (const char* Root = std::getenv(std::string(CertStoreRootVariable).c_str()); Root && *Root) return Root;
  return Sys::UserDataFolder() + "/zeth/certstores";
}

// Writes the high half of each byte first: 0xA3 becomes "a3".
std::string HashToHex(std::span<const std::uint8_t> Hash) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string Text;
  Text.reserve(Hash.size() * 2);
  for (std::uint8_t B : Hash) {
    Text += Digits[B >> 4];
    Text += Digits[B & 0x0F];
  }
  return Text;
}

TCertStore TCertStore::OpenSystemStore(std::string_view StoreName) {
  // The name becomes a folder name: it must not lead anywhere but into the store root.
  if (!IsPlainFolderName(StoreName)) RaiseOSError(ERROR_INVALID_NAME);
  const fs::path Folder = FindStoreFolder(CertStoreRoot(), StoreName);
  if (Folder.empty()) RaiseOSError(ERROR_FILE_NOT_FOUND);
  std::vector<fs::path> Files;
  std::error_code Error;
  for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error))
    if (It->is_regular_file(Error)) Files.push_back(It->path());
  // Directory order is unspecified; sorting makes the certificate order repeatable.
  std::sort(Files.begin(), Files.end());
  TCertStore Store;
  Store.FName = std::string(StoreName);
  for (const auto& File : Files) ReadPemFile(File, Store.FCertificates);
  return Store;
}

// Both ranges are given with their ends, so a shorter hash does not match as a prefix. With
// duplicates the first in store order is returned, and the pointer leads into FCertificates, so it
// must not outlive that list.
const TCertificate* TCertStore::FindBySha1(std::span<const std::uint8_t> Hash) const noexcept {
  for (const auto& Certificate : FCertificates)
    if (std::equal(Certificate.Sha1Hash.begin(), Certificate.Sha1Hash.end(), Hash.begin(), Hash.end()))
      return &Certificate;
  return nullptr;
}

}  // namespace Zeth
