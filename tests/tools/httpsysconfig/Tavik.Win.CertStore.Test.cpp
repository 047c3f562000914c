/*
 * Checks that a certificate store is read from a folder of PEM files and that unsuitable store
 * names are refused. The store tests create a TTempCertStores first and fill its folders before
 * opening, because OpenSystemStore receives a bare name and reads what is there at that moment.
 * The last test covers the hex text of a hash on its own.
 */
#include "tools/httpsysconfig/Tavik.Win.CertStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/Sys.Exceptions.h"
#include "tools/httpsysconfig/CertificateFixture.h"

namespace Zeth {
namespace {

using Testing::TTempCertStores;

// Turns the outcome into text, so one comparison covers both the refusal and its message. An
// unexpected success yields "opened", which matches neither expected message.
std::string OpenError(std::string_view Name) {
  try {
    (void)TCertStore::OpenSystemStore(Name);
  } catch (const Sys::EOSError& E) {
    return E.Message();
  }
  return "opened";
}

TEST(CertStore, ReadsEveryCertificateOfTheStoreFolder) {
  TTempCertStores Stores;
  // b.pem is written before a.pem, yet a.pem is expected at index 0: the order follows file names,
  // then the position of the block within a file.
  const auto Second = Stores.AddCertificate("My", "b.pem", "second.example", "", 0x1F2E);
  const auto First = Stores.AddCertificate("My", "a.pem", "first.example", "Example Ltd");
  const auto Third = Stores.AddCertificate("My", "b.pem", "", "Only Org");  // a second block in b.pem
  Stores.AddCertificate("Root", "root.pem", "elsewhere");
  std::ofstream(Stores.Store("My") / "notes.txt") << "not a certificate";

  const auto Store = TCertStore::OpenSystemStore("MY");  // store names ignore case
  EXPECT_EQ(Store.Name(), "MY");
  ASSERT_EQ(Store.Certificates().size(), 3u);
  const auto& A = Store.Certificates()[0];
  EXPECT_EQ(A.Sha1Hash, First);
  EXPECT_EQ(A.Sha1Hash.size(), 20u);
  EXPECT_EQ(A.DisplayName, "first.example");
  EXPECT_EQ(A.Subject, "CN=first.example,O=Example Ltd");
  EXPECT_EQ(A.Issuer, A.Subject);
  EXPECT_EQ(A.NotBefore, "2023-11-14 22:13:20");
  EXPECT_EQ(A.NotAfter, "2033-05-18 03:33:20");
  EXPECT_EQ(A.FileName, "a.pem");
  EXPECT_EQ(A.Pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(Store.Certificates()[1].Sha1Hash, Second);
  EXPECT_EQ(Store.Certificates()[1].SerialNumber, "1F2E");
  EXPECT_EQ(Store.Certificates()[2].DisplayName, "Only Org") << "no common name: the organisation";

  EXPECT_EQ(Store.FindBySha1(Third), &Store.Certificates()[2]);
  EXPECT_EQ(Store.FindBySha1(Sys::TBytes(20, 0)), nullptr);
  EXPECT_EQ(Store.FindBySha1(Sys::TBytes(First.begin(), First.begin() + 10)), nullptr) << "a prefix is no match";
}

TEST(CertStore, OversizedFilesAreNotRead) {
  TTempCertStores Stores;
  Stores.AddCertificate("My", "big.pem", "big.example");
  // The certificate is already in the file, so the appended newlines push the size past the limit
  // by the length of that certificate.
  std::ofstream(Stores.Store("My") / "big.pem", std::ios::app) << std::string(MaxCertificateFileBytes, '\n');
  EXPECT_TRUE(TCertStore::OpenSystemStore("My").Certificates().empty());
}

TEST(CertStore, NamesThatAreNoPlainFolderAndMissingStoresAreRefused) {
  TTempCertStores Stores;
  Stores.AddCertificate("My", "a.pem", "a");
  // The name "file" has a valid form, so it must fail with code 2 like an absent store, not with
  // 123.
  std::ofstream(Stores.Root() / "file") << "a file is no store";
  const std::string Invalid =
      "System Error. Code: 123.\r\nThe filename, directory name, or volume label syntax is incorrect.";
  const std::string Missing = "System Error. Code: 2.\r\nThe system cannot find the file specified.";
  for (const char* Name : {"", ".", "..", "../My", "My/..", "a\\b", "My\n"})
    EXPECT_EQ(OpenError(Name), Invalid) << Name;
  EXPECT_EQ(OpenError("Other"), Missing);
  EXPECT_EQ(OpenError("file"), Missing);
}

TEST(CertStore, HashText) {
  // 171 is AB in hex and 1 becomes "01": two lower-case digits per byte.
  EXPECT_EQ(HashToHex(Sys::TBytes{171, 1, 0, 255}), "ab0100ff");
  EXPECT_EQ(HashToHex({}), "");
}

}  // namespace
}  // namespace Zeth
