/*
 * Tests THttpSysServerConfig, which reserves URL prefixes and binds certificates to addresses,
 * against the in-memory HTTP API. The fixture installs that API before each test and removes it
 * afterwards, so a configuration object can be created without the real library. Changes go
 * straight to the API, while Reservations() and SslCerts() give lists that are loaded on first use
 * and kept. A test that has already read a list must therefore refresh it before it can see a
 * later change.
 */
#include "tools/httpsysconfig/Tavik.HttpSys.Config.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/httpsysconfig/Tavik.HttpSys.MemoryApi.h"

namespace Zeth {
namespace {

class HttpSysConfig : public ::testing::Test {
 protected:
  void SetUp() override { TMemoryHttpApi::Install(); }
  void TearDown() override { TMemoryHttpApi::Uninstall(); }

  // Reads through Reservations(), so it shows the list as last loaded and loads it if that has not
  // happened yet.
  static std::vector<std::string> Prefixes(THttpSysServerConfig& Config) {
    std::vector<std::string> Result;
    for (const auto& R : Config.Reservations()) Result.push_back(R->UrlPrefix());
    return Result;
  }

  // Puts the class name in front of the message, so a test can tell an EHttpApiException from a
  // plain Exception. Anything not derived from Sys::Exception passes through and fails the test.
  template <class F>
  static std::string MessageOf(F&& Call) {
    try {
      Call();
    } catch (const Sys::Exception& E) {
      return std::string(E.ClassName()) + ": " + E.Message();
    }
    return "no exception";
  }
};

TEST_F(HttpSysConfig, CreateNeedsTheLibraryAndDestroyTerminates) {
  {
    // The inner block ends the object's life, so that the session count can be checked again after
    // its destructor.
    THttpSysServerConfig Config;
    EXPECT_EQ(TMemoryHttpApi::OpenConfigSessions(), 1);
  }
  EXPECT_EQ(TMemoryHttpApi::OpenConfigSessions(), 0);
  TMemoryHttpApi::Uninstall();
  EXPECT_EQ(MessageOf([] { THttpSysServerConfig Config; }), "EHttpApiException: httpapi.dll - Could not load library");
}

// A prefix gets a final slash unless it has one; the empty prefix becomes "/".
TEST_F(HttpSysConfig, NormalizeUrlPrefix) {
  EXPECT_EQ(THttpSysServerConfig::NormalizeUrlPrefix(""), "/");
  EXPECT_EQ(THttpSysServerConfig::NormalizeUrlPrefix("http://+:80/app"), "http://+:80/app/");
  EXPECT_EQ(THttpSysServerConfig::NormalizeUrlPrefix("http://+:80/app/"), "http://+:80/app/");
}

TEST_F(HttpSysConfig, PrefixWithoutFinalSlashIsStoredQueriedAndRemovedAsOne) {
  THttpSysServerConfig Config;
  Config.ReserveUrl("http://+:80/app", "D:(A;;GX;;;WD)");
  EXPECT_EQ(Prefixes(Config), std::vector<std::string>{"http://+:80/app/"});
  EXPECT_EQ(Config.Reservations()[0]->SecurityDescriptor(), "D:(A;;GX;;;WD)");
  EXPECT_TRUE(Config.IsUrlReserved("http://+:80/app"));
  EXPECT_TRUE(Config.IsUrlReserved("http://+:80/app/"));
  EXPECT_FALSE(Config.IsUrlReserved("http://+:80/other"));

  Config.RemoveUrl("http://+:80/app");
  // No refresh is needed here although the list was loaded above: IsUrlReserved already reflects
  // the removal.
  EXPECT_FALSE(Config.IsUrlReserved("http://+:80/app/"));
  Config.ReserveUrl("http://+:80/app/", "D:");
  Config.RemoveUrl("http://+:80/app/");
  // Without this the list loaded at the start of the test would still be shown.
  Config.RefreshReservations();
  EXPECT_TRUE(Config.Reservations().empty());
}

// The descriptor starts with "D:" and gets one entry for each kind, in the order of the
// enumeration and not as listed: Everyone (WD), the current user, LocalService (LS),
// NetworkService (NS). No kinds leave the bare "D:".
TEST_F(HttpSysConfig, AccountKindsBuildTheDescriptorInOrdinalOrder) {
  // The user's SID is built from the effective user ID: user 1000 gives S-1-22-1-1000.
  const std::string User = "S-1-22-1-" + std::to_string(::geteuid());
  EXPECT_EQ(GetCurrentUserSid(), User);
  struct TCase {
    TSidTypes Kinds;
    std::string Expected;
  } Cases[] = {
      {{TSidType::NetworkService, TSidType::LocalService, TSidType::CurrentUser, TSidType::Everyone},
       "D:(A;;GX;;;WD)(A;;GX;;;" + User + ")(A;;GX;;;LS)(A;;GX;;;NS)"},
      {{TSidType::LocalService, TSidType::Everyone}, "D:(A;;GX;;;WD)(A;;GX;;;LS)"},
      {{}, "D:"},
  };
  THttpSysServerConfig Config;
  int Index = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Expected);
    // Each case needs a prefix of its own, since reserving one twice fails. The rising number also
    // keeps the newest reservation last, where back() finds it.
    const std::string Prefix = "http://+:80/kinds" + std::to_string(Index++);
    Config.ReserveUrl(Prefix, C.Kinds);
    Config.RefreshReservations();
    EXPECT_EQ(Config.Reservations().back()->UrlPrefix(), Prefix + "/");
    EXPECT_EQ(Config.Reservations().back()->SecurityDescriptor(), C.Expected);
  }
}

TEST_F(HttpSysConfig, EachListLoadsOnceUntilRefreshedAndKeepsItsOwnFlag) {
  THttpSysServerConfig Config;
  Config.ReserveUrl("http://+:80/a/", "D:");
  Config.ReserveUrl("http://+:80/b/", "D:");
  const auto& Before = Config.Reservations();
  ASSERT_EQ(Before.size(), 2u);
  // Held as a raw pointer to show that the later ReserveUrl call leaves the loaded entries in
  // place. It must not be used after the refresh below.
  const TUrlAclInfo* First = Before[0].get();

  Config.ReserveUrl("http://+:80/c/", "D:");
  Config.AddSslCert("127.0.0.1", 443, Sys::TGUID{}, {1, 2}, "My");
  EXPECT_EQ(Config.Reservations().size(), 2u) << "not reloaded before a refresh";
  EXPECT_EQ(First->UrlPrefix(), "http://+:80/a/") << "entries stay valid until the list reloads";
  // The certificate was added before this first read of SslCerts(), so it shows up without a
  // refresh.
  EXPECT_EQ(Config.SslCerts().size(), 1u) << "loading reservations did not mark the SSL list loaded";

  Config.RefreshReservations();
  // The extra parentheses keep the preprocessor from splitting the braced list into several macro
  // arguments at its commas.
  EXPECT_EQ(Prefixes(Config), (std::vector<std::string>{"http://+:80/a/", "http://+:80/b/", "http://+:80/c/"}));
}

TEST_F(HttpSysConfig, ApiFailuresRaiseWithTheSystemText) {
  THttpSysServerConfig Config;
  Config.ReserveUrl("http://+:80/app/", "D:");
  // The final slash is added before the API is asked, so this is the same prefix as the one
  // reserved above.
  EXPECT_EQ(MessageOf([&] { Config.ReserveUrl("http://+:80/app", "D:"); }),
            "EHttpApiException: HTTP Server API Error.\r\nCannot create a file when that file already exists.");
  EXPECT_EQ(MessageOf([&] { Config.RemoveUrl("http://+:80/none"); }),
            "EHttpApiException: HTTP Server API Error.\r\nThe system cannot find the file specified.");
  // From here on the in-memory API refuses changes, which shows that reservations and certificate
  // bindings report the failure alike.
  TMemoryHttpApi::SetAccessDenied(true);
  EXPECT_EQ(MessageOf([&] { Config.ReserveUrl("http://+:80/x", TSidTypes{TSidType::Everyone}); }),
            "EHttpApiException: HTTP Server API Error.\r\nAccess is denied.");
  EXPECT_EQ(MessageOf([&] { Config.AddSslCert("0.0.0.0", 443, Sys::TGUID{}, {1}, "My"); }),
            "EHttpApiException: HTTP Server API Error.\r\nAccess is denied.");
}

// The API reads its texts up to the first NUL: a text holding one is refused before
// anything is sent, never taken for the shorter text in front of the NUL.
TEST_F(HttpSysConfig, TextsHoldingANulAreRefusedBeforeAnythingIsSent) {
  using namespace std::string_literals;
  THttpSysServerConfig Config;
  Config.ReserveUrl("http://+:80/a/", "D:");
  const std::string Refused = "EHttpApiException: HTTP Server API Error.\r\nThe parameter is incorrect.";
  // The s suffix keeps the NUL and what follows it; a plain literal would be cut at the NUL on its
  // way into std::string and the test would check nothing.
  EXPECT_EQ(MessageOf([&] { Config.ReserveUrl("http://+:80/b\0c"s, "D:"); }), Refused);
  EXPECT_EQ(MessageOf([&] { Config.ReserveUrl("http://+:80/b/", "D:\0(A;;GX;;;WD)"s); }), Refused);
  EXPECT_EQ(MessageOf([&] { Config.RemoveUrl("http://+:80/a\0b"s); }), Refused);
  // Read only up to the NUL, this would be the prefix reserved above, and the answer would wrongly
  // be true.
  EXPECT_EQ(MessageOf([&] { (void)Config.IsUrlReserved("http://+:80/a/\0"s); }), Refused);
  EXPECT_EQ(MessageOf([&] { Config.AddSslCert("10.0.0.1", 443, Sys::TGUID{}, {1}, "My\0Root"s); }), Refused);
  // The address is parsed before the API comes into play, hence the plain Exception. The NUL shows
  // in the message as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(MessageOf([&] { Config.AddSslCert("10.0.0.1\0x"s, 443, Sys::TGUID{}, {1}, "My"); }),
            "Exception: Invalid IP: 10.0.0.1\xEF\xBF\xBDx");
  // The refresh makes the lists show what the API really holds: only the first reservation, and no
  // certificate.
  Config.RefreshReservations();
  EXPECT_EQ(Prefixes(Config), std::vector<std::string>{"http://+:80/a/"});
  EXPECT_TRUE(Config.SslCerts().empty());
}

TEST_F(HttpSysConfig, SslBindingRoundTrip) {
  THttpSysServerConfig Config;
  const Sys::TGUID AppId = Sys::TGUID::Parse("{12345678-9ABC-DEF0-1122-334455667788}");
  Config.AddSslCert("0.0.0.0", 443, AppId, {171, 1}, "");
  Config.AddSslCert("10.1.2.3", 8443, AppId, {0, 255, 16}, "Root");

  const auto& Certs = Config.SslCerts();
  ASSERT_EQ(Certs.size(), 2u);
  EXPECT_EQ(Certs[0]->Ip(), "0.0.0.0");
  EXPECT_EQ(Certs[0]->Port(), 443);
  EXPECT_EQ(Certs[0]->Thumbprint(), (TBytes{171, 1}));
  // Two lower-case hex digits for each byte: 171 is ab and 1 is 01. The leading zero is kept, as
  // in 00ff10 below.
  EXPECT_EQ(Certs[0]->ThumbprintText(), "ab01");
  EXPECT_EQ(Certs[0]->AppId(), AppId);
  // The binding was added with an empty store name, which reads back as "My".
  EXPECT_EQ(Certs[0]->CertificateStoreName(), "My") << "no stored store name";
  EXPECT_EQ(Certs[1]->Ip(), "10.1.2.3");
  EXPECT_EQ(Certs[1]->Port(), 8443);
  EXPECT_EQ(Certs[1]->ThumbprintText(), "00ff10");
  EXPECT_EQ(Certs[1]->CertificateStoreName(), "Root");

  // A binding is found by address and port together, so the one on port 8443 stays.
  Config.RemoveSsl("0.0.0.0", 443);
  Config.RefreshSslCerts();
  ASSERT_EQ(Config.SslCerts().size(), 1u);
  EXPECT_EQ(Config.SslCerts()[0]->Port(), 8443);
  EXPECT_EQ(MessageOf([&] { Config.RemoveSsl("0.0.0.0", 443); }),
            "EHttpApiException: HTTP Server API Error.\r\nThe system cannot find the file specified.");
}

// Text input takes IPv4 addresses only: valid IPv6 forms and host names are refused, both when
// adding and when removing. Reading has no such limit.
TEST_F(HttpSysConfig, Ipv6TextIsRefusedButIpv6BindingsAreListed) {
  THttpSysServerConfig Config;
  for (const char* Ip : {"::1", "0:0:0:0:0:0:0:1", "example.org"}) {
    SCOPED_TRACE(Ip);
    const std::string Expected = std::string("Exception: Invalid IP: ") + Ip;
    EXPECT_EQ(MessageOf([&] { Config.AddSslCert(Ip, 443, Sys::TGUID{}, {1}, "My"); }), Expected);
    EXPECT_EQ(MessageOf([&] { Config.RemoveSsl(Ip, 443); }), Expected);
  }

  // A binding another program made on an IPv6 address.
  sockaddr_in6 Address{};
  Address.sin6_family = AF_INET6;
  // The port is stored in network byte order, as in any socket address; Port() has to turn it back
  // into 44300.
  Address.sin6_port = htons(44300);
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::7", &Address.sin6_addr), 1);
  std::uint8_t Hash[] = {0xde, 0xad};
  HTTP_SERVICE_CONFIG_SSL_SET Set;
  Set.KeyDesc.pIpPort = reinterpret_cast<sockaddr*>(&Address);
  Set.ParamDesc.SslHashLength = sizeof(Hash);
  Set.ParamDesc.pSslHash = Hash;
  // Calls the API directly, because AddSslCert would refuse the address.
  CheckHttpApi(HttpSetServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &Set, sizeof(Set), nullptr));

  // The first read of this list in the test, so the binding is seen without a refresh.
  ASSERT_EQ(Config.SslCerts().size(), 1u);
  EXPECT_EQ(Config.SslCerts()[0]->Ip(), "2001:db8::7");
  EXPECT_EQ(Config.SslCerts()[0]->Port(), 44300);
  EXPECT_EQ(Config.SslCerts()[0]->ThumbprintText(), "dead");
}

}  // namespace
}  // namespace Zeth
