// Every window of the configuration tool, drawn on a real display.
#include <gtest/gtest.h>

#include "tools/httpsysconfig/CertificateFixture.h"
#include "tools/httpsysconfig/Tavik.HttpSys.MemoryApi.h"
#include "tools/httpsysconfig/ui/CertificateDialogs.h"
#include "tools/httpsysconfig/ui/MainForm.h"
#include "tools/httpsysconfig/ui/NewReservationDialog.h"
#include "tools/httpsysconfig/ui/NewSslDialog.h"
#include "platform/ui/UiTesting.h"

namespace Zeth {
namespace {

using Sys::Testing::ExpectRendered;

// Both tests draw the same sample entries, so a change to them can alter several pictures at once.
class HttpConfigScreenshots : public Sys::Testing::TUiTest {
 protected:
  // The in-memory API has to be installed before Config writes to it, and the certificate has to
  // exist before AddSslCert, which takes its hash. Config is gone when a test body starts, so the
  // forms get the entries through the installed API.
  void SetUp() override {
    TUiTest::SetUp();
    TMemoryHttpApi::Install();
    Hash = Stores.AddCertificate("My", "server.pem", "server.example", "Example Ltd");
    THttpSysServerConfig Config;
    Config.ReserveUrl("http://+:80/myapp", "D:(A;;GX;;;WD)(A;;GX;;;NS)");
    Config.ReserveUrl("http://+:2001/zeth/orvid", "D:(A;;GX;;;LS)");
    Config.AddSslCert("0.0.0.0", 443, Sys::StringToGUID("{6B1C3A52-0E0D-4B7C-9A5B-2F8E4C1D7A90}"), Hash, "My");
  }
  void TearDown() override {
    TUiTest::TearDown();
    TMemoryHttpApi::Uninstall();
  }

  Testing::TTempCertStores Stores;
  Sys::TBytes Hash;
};

TEST_F(HttpConfigScreenshots, MainWindow) {
  TForm1 Form;
  // Row 1 is the second row of the list; it exists because SetUp reserves two URLs.
  Form.lbReservations->setCurrentRow(1);
  ExpectRendered(Form, "ZethHttpConfig-UrlAcl");
  Form.PageControl1->setCurrentIndex(1);
  Form.lbSsl->setCurrentRow(0);
  ExpectRendered(Form, "ZethHttpConfig-SSL");
}

TEST_F(HttpConfigScreenshots, Dialogs) {
  TfmNewReservation Reservation(nullptr);
  ExpectRendered(Reservation, "ZethHttpConfig-NewReservation");
  TfmNewSsl Ssl(nullptr);
  ExpectRendered(Ssl, "ZethHttpConfig-NewSsl");
  // SetUp added its certificate to the store of this name, so front() below has an element to
  // return.
  const TCertStore Store = TCertStore::OpenSystemStore("My");
  TfmSelectCertificate Picker(Store, nullptr);
  ExpectRendered(Picker, "ZethHttpConfig-SelectCertificate");
  TfmViewCertificate Viewer(Store.Certificates().front(), nullptr);
  ExpectRendered(Viewer, "ZethHttpConfig-ViewCertificate");
}

}  // namespace
}  // namespace Zeth
