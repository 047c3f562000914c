/*
 * Drives the main window through simulated clicks and compares its lists, memo and message boxes
 * with the state of the HTTP Server API held in memory. The tests prepare reservations and
 * bindings through the fixture's Config before they create the form, since the form is expected to
 * list them once shown. Dialogs and boxes are modal, so their answers are registered before the
 * click that opens them. Removals and additions are then checked in the widgets, and in places
 * through Config as well.
 */
#include "tools/httpsysconfig/ui/MainForm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLineEdit>

#include <filesystem>

#include "HttpConfigUiTest.h"
#include "tools/httpsysconfig/Tavik.Win.Security.h"
#include "tools/httpsysconfig/ui/CertificateDialogs.h"
#include "tools/httpsysconfig/ui/NewReservationDialog.h"

namespace Zeth {
namespace {

using Sys::Forms::FromQ;
using Sys::Testing::AnswerNextBox;
using Sys::Testing::ClickRow;
using Sys::Testing::LinesOf;
using Sys::Testing::TBoxText;
using Sys::Testing::WhenModal;
using TStrings = std::vector<std::string>;

constexpr char GoneUserSid[] = "S-1-22-1-4000000000";  // no such user on this machine

class MainWindow : public Testing::THttpConfigUiTest {
 protected:
  // Writes a certificate into the store folder and binds its hash to the address, so that the
  // window can find the certificate again by store and hash. The file is named after the common
  // name, as in "server.example.pem"; a test that deletes the certificate relies on this.
  Sys::TBytes Bind(const std::string& Ip, int Port, const std::string& CommonName, const std::string& Store = "My") {
    const auto Hash = Stores->AddCertificate(Store, CommonName + ".pem", CommonName);
    Config->AddSslCert(Ip, Port, Sys::StringToGUID("{6B1C3A52-0E0D-4B7C-9A5B-2F8E4C1D7A90}"), Hash, Store);
    return Hash;
  }
};

TEST_F(MainWindow, CaptionsAndPages) {
  TForm1 Form;
  EXPECT_EQ(FromQ(Form.windowTitle()), "Zeth Tavik - Http.Sys Config Tool");
  ASSERT_EQ(Form.PageControl1->count(), 2);
  EXPECT_EQ(FromQ(Form.PageControl1->tabText(0)), "Url Acl");
  EXPECT_EQ(FromQ(Form.PageControl1->tabText(1)), "SSL");
  EXPECT_EQ(Form.PageControl1->currentWidget(), Form.TabSheet1);
  const std::pair<QPushButton*, const char*> Buttons[] = {{Form.btAdd, "Add"},
                                                          {Form.btRemove, "Remove"},
                                                          {Form.Button1, "Add"},
                                                          {Form.Button2, "Remove"},
                                                          {Form.btView, "View Certificate"}};
  for (const auto& [Button, Caption] : Buttons) EXPECT_EQ(FromQ(Button->text()), Caption);
  EXPECT_TRUE(Form.mmCertInfo->isReadOnly());
  EXPECT_EQ(Form.mmCertInfo->lineWrapMode(), QPlainTextEdit::NoWrap);
}

TEST_F(MainWindow, ReservationsListSortedWithTheAccountsOfTheClickedOne) {
  // The prefixes are added out of order and without a final slash; the list must show them sorted
  // and with the slash.
  Config->ReserveUrl("http://+:80/zeta", "D:(A;;GX;;;WD)");
  Config->ReserveUrl("http://+:80/Alpha", std::string("D:(A;;GX;;;NS)(A;;GX;;;") + GoneUserSid + ")(A;;GX;;;WD)");
  // QQ is no known alias. The reservation is stored all the same, and the descriptor fails only
  // when its accounts are to be listed.
  Config->ReserveUrl("http://+:80/beta", "D:(A;;GX;;;QQ)");
  TForm1 Form;
  Form.show();
  EXPECT_EQ(LinesOf(*Form.lbReservations), (TStrings{"http://+:80/Alpha/", "http://+:80/beta/", "http://+:80/zeta/"}));
  EXPECT_EQ(Form.lbPermissions->count(), 0) << "nothing is selected yet";

  ClickRow(*Form.lbReservations, 0);
  // An account that no longer exists is an empty line.
  EXPECT_EQ(LinesOf(*Form.lbPermissions), (TStrings{"NT AUTHORITY/NETWORK SERVICE", "", "Everyone"}));
  ClickRow(*Form.lbReservations, 1);
  EXPECT_EQ(LinesOf(*Form.lbPermissions), TStrings{}) << "a descriptor that does not convert lists nothing";
}

TEST_F(MainWindow, AddingAReservationReloadsTheList) {
  TForm1 Form;
  Form.show();
  // Registered before the click on Add, because that click does not return until the dialog is
  // closed.
  WhenModal([](QWidget& W) {
    auto* Dialog = dynamic_cast<TfmNewReservation*>(&W);
    ASSERT_NE(Dialog, nullptr);
    QTest::keyClicks(Dialog->edUrlPrefix, "http://+:8080/app");
    QTest::mouseClick(Dialog->btOk, Qt::LeftButton);
  });
  QTest::mouseClick(Form.btAdd, Qt::LeftButton);
  EXPECT_EQ(LinesOf(*Form.lbReservations), TStrings{"http://+:8080/app/"});
  ClickRow(*Form.lbReservations, 0);
  // No box was clicked in the dialog, so its initial choice applies: the current user and Network
  // Service. The user's name is looked up at run time because it differs between machines.
  const auto Account = LookupAccountSid(GetCurrentUserSid());
  ASSERT_TRUE(Account);
  const std::string Me = Account->Domain + "/" + Account->Name;
  EXPECT_EQ(LinesOf(*Form.lbPermissions), (TStrings{Me, "NT AUTHORITY/NETWORK SERVICE"}));
}

TEST_F(MainWindow, RemovingAReservationAsksFirst) {
  Config->ReserveUrl("http://+:80/app/", "D:");
  TForm1 Form;
  Form.show();
  QTest::mouseClick(Form.btRemove, Qt::LeftButton);  // nothing selected: no question, nothing removed
  EXPECT_EQ(Form.lbReservations->count(), 1);

  ClickRow(*Form.lbReservations, 0);
  TBoxText Seen;
  // The question is answered with No first: the reservation must survive that, and the same click
  // answered with Yes must then remove it.
  AnswerNextBox(Seen, QMessageBox::No);
  QTest::mouseClick(Form.btRemove, Qt::LeftButton);
  EXPECT_EQ(Seen.Caption, "Confirm");
  EXPECT_EQ(Seen.Text, "Are you sure you want to remove the following reservation?\r\nhttp://+:80/app/");
  EXPECT_TRUE(Config->IsUrlReserved("http://+:80/app/"));

  AnswerNextBox(Seen, QMessageBox::Yes);
  QTest::mouseClick(Form.btRemove, Qt::LeftButton);
  EXPECT_FALSE(Config->IsUrlReserved("http://+:80/app/"));
  EXPECT_EQ(Form.lbReservations->count(), 0);
}

TEST_F(MainWindow, FailuresOfTheApiAreShownAndTheListStays) {
  Config->ReserveUrl("http://+:80/app/", "D:");
  TForm1 Form;
  Form.show();
  ClickRow(*Form.lbReservations, 0);
  // Access is denied only after the window has loaded its list, so the failure hits the removal
  // and not the loading.
  TMemoryHttpApi::SetAccessDenied(true);
  TBoxText Confirm, Error;
  // Two boxes follow one click. The handler for the error box is registered while the question is
  // still open, since pressing Yes leads straight on to the error.
  WhenModal([&](QWidget& W) {
    Confirm = Sys::Testing::TextOf(W);
    AnswerNextBox(Error, QMessageBox::Ok);  // the error box follows the question
    Sys::Testing::Press(W, QMessageBox::Yes);
  });
  QTest::mouseClick(Form.btRemove, Qt::LeftButton);
  TMemoryHttpApi::SetAccessDenied(false);
  EXPECT_EQ(Confirm.Caption, "Confirm");
  EXPECT_EQ(Error.Caption, "trelk-ui-test");
  EXPECT_EQ(Error.Text, "HTTP Server API Error.\r\nAccess is denied.");
  // The failed removal must leave the line in place, as the reservation still exists.
  EXPECT_EQ(LinesOf(*Form.lbReservations), TStrings{"http://+:80/app/"});
}

TEST_F(MainWindow, BindingsShowTheirCertificateAndStayShownAfterRemoval) {
  Bind("0.0.0.0", 443, "server.example");
  const auto OtherHash = Bind("127.0.0.1", 8443, "other.example");
  TForm1 Form;
  Form.show();
  EXPECT_EQ(LinesOf(*Form.lbSsl), (TStrings{"0.0.0.0:443", "127.0.0.1:8443"}));
  EXPECT_TRUE(Form.mmCertInfo->toPlainText().isEmpty());

  // The SSL list is on the second page, which has to be in front before a row can be clicked.
  Form.PageControl1->setCurrentIndex(1);
  ClickRow(*Form.lbSsl, 1);
  // The thumbprint is compared as lower-case hex from HashToHex, and the certificate name is found
  // through the hash of the binding.
  EXPECT_EQ(FromQ(Form.mmCertInfo->toPlainText()),
            "Certificate Store: My\nCertificate Name: other.example\nThumbprint: " + HashToHex(OtherHash) +
                "\nApp Id: {6B1C3A52-0E0D-4B7C-9A5B-2F8E4C1D7A90}");

  TBoxText Seen;
  AnswerNextBox(Seen, QMessageBox::Yes);
  QTest::mouseClick(Form.Button2, Qt::LeftButton);
  EXPECT_EQ(Seen.Text, "Are you sure you want to remove the following SSL Certificate?\r\n127.0.0.1:8443");
  EXPECT_EQ(LinesOf(*Form.lbSsl), TStrings{"0.0.0.0:443"});
  EXPECT_EQ(Config->SslCerts().size(), 1u);
  // The memo still shows the removed binding until another line is clicked.
  EXPECT_TRUE(FromQ(Form.mmCertInfo->toPlainText()).find("other.example") != std::string::npos);
  // After the removal the remaining binding has moved to row 0; clicking it replaces the text left
  // over from the removed one.
  ClickRow(*Form.lbSsl, 0);
  EXPECT_TRUE(FromQ(Form.mmCertInfo->toPlainText()).find("server.example") != std::string::npos);
}

TEST_F(MainWindow, ACertificateDeletedFromItsStoreIsNotFound) {
  Bind("0.0.0.0", 443, "server.example");
  TForm1 Form;
  Form.show();
  Form.PageControl1->setCurrentIndex(1);

  // While it is there, View Certificate shows it.
  ClickRow(*Form.lbSsl, 0);
  // Filled inside the handler, because the viewer is open only while the click on View Certificate
  // is running. Title and first detail value are joined, so one comparison checks both.
  std::string Viewed;
  WhenModal([&](QWidget& W) {
    auto* Viewer = dynamic_cast<TfmViewCertificate*>(&W);
    ASSERT_NE(Viewer, nullptr);
    Viewed = FromQ(Viewer->windowTitle()) + ": " + FromQ(Viewer->lvDetails->topLevelItem(0)->text(1));
    QTest::mouseClick(Viewer->btOk, Qt::LeftButton);
  });
  QTest::mouseClick(Form.btView, Qt::LeftButton);
  EXPECT_EQ(Viewed, "Certificate: CN=server.example");

  // Only the file goes; the binding keeps its hash, which now leads to no certificate.
  std::filesystem::remove(Stores->Root() / "My" / "server.example.pem");
  // Without this the row would still be selected, and clicking it again would be no change of
  // selection.
  Form.lbSsl->clearSelection();
  ClickRow(*Form.lbSsl, 0);
  EXPECT_TRUE(FromQ(Form.mmCertInfo->toPlainText()).find("\nCertificate Name: <Not found>\n") != std::string::npos)
      << FromQ(Form.mmCertInfo->toPlainText());
  TBoxText Seen;
  // The same button now has to open a message box instead of the viewer.
  AnswerNextBox(Seen, QMessageBox::Ok);
  QTest::mouseClick(Form.btView, Qt::LeftButton);
  EXPECT_EQ(Seen.Text, "Certificate not found");
}

TEST_F(MainWindow, SddlAccounts) {
  const std::string Me = GetCurrentUserSid();
  const auto Account = LookupAccountSid(Me);
  ASSERT_TRUE(Account);
  // An account that cannot be resolved keeps its place as an empty string, while an inherited
  // entry leaves no trace. That is why the removed account expects one empty string and the case
  // without entries expects an empty list.
  const struct {
    std::string Sddl;
    TStrings Expected;
    const char* Why;
  } Cases[] = {
      {"D:(A;;GX;;;WD)(A;;GX;;;" + Me + ")(A;;GX;;;LS)(A;;GX;;;NS)",
       {"Everyone", Account->Domain + "/" + Account->Name, "NT AUTHORITY/LOCAL SERVICE",
        "NT AUTHORITY/NETWORK SERVICE"},
       "every kind the tool grants"},
      {"D:", {}, "no entry"},
      {"D:(A;;GX;;;" + std::string(GoneUserSid) + ")(A;ID;GX;;;WD)",
       {""},
       "a removed account; inherited entries left out"},
      {"D:(A;;GX;;;QQ)", {}, "a descriptor that does not convert"},
      {"O:BA", {}, "no access list"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(GetSddlAccounts(C.Sddl), C.Expected);
  }
}

}  // namespace
}  // namespace Zeth
