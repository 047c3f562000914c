/*
 * Tests the dialog that binds a certificate to an address and port, along with the picker that
 * fills in its hash. The refusal tests show the dialog directly and hand it Config themselves, so
 * they can look at it after each failed Ok; the accepting test goes through Execute. Bindings are
 * read back through Config to prove what was stored, or that nothing was. A certificate can be
 * named by a typed hash or picked from the store entered in the dialog.
 */
#include "tools/httpsysconfig/ui/NewSslDialog.h"

#include <gtest/gtest.h>

#include "HttpConfigUiTest.h"
#include "tools/httpsysconfig/ui/CertificateDialogs.h"

#include <QFormLayout>

namespace Zeth {
namespace {

using Sys::Forms::FromQ;
using Sys::Testing::AnswerNextBox;
using Sys::Testing::ClickRow;
using Sys::Testing::TBoxText;
using Sys::Testing::WhenModal;

class NewSsl : public Testing::THttpConfigUiTest {};

TEST_F(NewSsl, CaptionsAndStart) {
  TfmNewSsl Dialog(nullptr);
  EXPECT_EQ(FromQ(Dialog.windowTitle()), "Add SSL Certificate");
  EXPECT_EQ(FromQ(Dialog.edIP->text()), "0.0.0.0");
  EXPECT_EQ(FromQ(Dialog.edPort->text()), "443");
  EXPECT_EQ(FromQ(Dialog.edAppId->text()), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(FromQ(Dialog.edStore->text()), "My");
  EXPECT_EQ(FromQ(Dialog.edHash->text()), "");
  EXPECT_EQ(FromQ(Dialog.btSelect->text()), "Select Certificate");
  EXPECT_EQ(FromQ(Dialog.Button3->text()), "Ok");
  EXPECT_EQ(FromQ(Dialog.btCancel->text()), "Cancel");
  // Each edit with its label, row by row (the store shares its row with the select button).
  std::vector<std::string> Labels;
  auto* Layout = Dialog.findChild<QFormLayout*>();
  ASSERT_NE(Layout, nullptr);
  // Walks the form's rows so that a label standing beside the wrong edit is noticed, which
  // checking captions alone would miss.
  for (int I = 0; I < Layout->rowCount(); ++I) {
    QLayoutItem* Field = Layout->itemAt(I, QFormLayout::FieldRole);
    // A row whose field is a nested layout has no widget of its own. Its first item is then the
    // edit, and the button beside it is passed over.
    QWidget* Edit = Field->widget() ? Field->widget() : Field->layout()->itemAt(0)->widget();
    auto* Label = qobject_cast<QLabel*>(Layout->itemAt(I, QFormLayout::LabelRole)->widget());
    Labels.push_back(FromQ(Label->text()) + " " + FromQ(Edit->objectName()));
  }
  EXPECT_EQ(Labels, (std::vector<std::string>{"IP Address: edIP", "Port: edPort", "App ID: edAppId",
                                              "Cert Store: edStore", "Cert Hash: edHash"}));
}

// Whatever is wrong with what was typed is said before anything is sent, and the dialog
// stays open.
TEST_F(NewSsl, InputIsCheckedBeforeAnythingIsSent) {
  // Twenty bytes in hex, a well-formed hash for the cases in which another field is at fault.
  const char* Hash = "0102030405060708090a0b0c0d0e0f1011121314";
  // Each case spoils one field, so the message can be traced to it; the order of the checks is not
  // covered. A null AppId keeps the initial GUID. "ab c" shows that blanks are removed even when
  // the hash is then refused: "abc" has an odd number of digits.
  const struct {
    const char* Ip;
    const char* Port;
    const char* AppId;
    const char* HashText;
    const char* Message;
    const char* HashAfter;  // what the hash field shows afterwards
  } Cases[] = {
      {"0.0.0.0", "443", nullptr, "ab c", "Wrong certificate hash", "abc"},
      {"0.0.0.0", "443", nullptr, "", "Wrong certificate hash", ""},
      {"0.0.0.0", "443", nullptr, "zz01", "Wrong certificate hash", "zz01"},
      {"0.0.0.0", "443", nullptr, "0x01", "Wrong certificate hash", "0x01"},
      {"0.0.0.0", "443", "nope", Hash, "'nope' is not a valid GUID value", Hash},
      {"0.0.0.0", "https", nullptr, Hash, "'https' is not a valid integer value", Hash},
      {"0.0.0.0", "65536", nullptr, Hash, "Port 65536 is outside the range 0 to 65535", Hash},
      {"0.0.0.0", "-1", nullptr, Hash, "Port -1 is outside the range 0 to 65535", Hash},
      {"::1", "443", nullptr, Hash, "Invalid IP: ::1", Hash},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    TfmNewSsl Dialog(nullptr);
    // Execute is not used here, so the dialog gets its configuration by hand. The fixture keeps
    // ownership.
    Dialog.Config = Config.get();
    Dialog.show();
    Dialog.edIP->setText(C.Ip);
    Dialog.edPort->setText(C.Port);
    if (C.AppId) Dialog.edAppId->setText(C.AppId);
    Dialog.edHash->setText(C.HashText);
    TBoxText Error;
    // The error box is modal inside the click on Ok, so its answer has to be waiting beforehand.
    AnswerNextBox(Error, QMessageBox::Ok);
    QTest::mouseClick(Dialog.Button3, Qt::LeftButton);
    EXPECT_EQ(Error.Text, C.Message);
    EXPECT_TRUE(Dialog.isVisible());
    EXPECT_EQ(FromQ(Dialog.edHash->text()), C.HashAfter);
    // Reads the bindings again, so the check sees what the API holds after the refused Ok.
    Config->RefreshSslCerts();
    EXPECT_TRUE(Config->SslCerts().empty());
  }
}

// A NUL in a pasted text would end it early where the system reads it: the binding would
// go to another address or store than the one shown. It is refused whole.
TEST_F(NewSsl, ATextHoldingANulIsRefusedWhole) {
  using namespace std::string_literals;
  // The texts carry the s suffix because a plain literal would be cut at its NUL on conversion to
  // std::string. The address is refused with the dialog's own message, the store name with the
  // error of the HTTP Server API.
  const struct {
    std::string Ip;
    std::string Store;
    std::string Message;
  } Cases[] = {
      {"10.0.0.1\0garbage"s, "My", "Invalid IP: 10.0.0.1\xEF\xBF\xBDgarbage"},  // the NUL shown as U+FFFD
      {"10.0.0.1", "My\0Other"s, "HTTP Server API Error.\r\nThe parameter is incorrect."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    TfmNewSsl Dialog(nullptr);
    Dialog.Config = Config.get();
    Dialog.show();
    Dialog.edIP->setText(Sys::Forms::ToQ(C.Ip));
    Dialog.edStore->setText(Sys::Forms::ToQ(C.Store));
    // A valid hash, so the refusal can only come from the address or the store name. Two bytes are
    // enough, as the length is not limited to 20.
    Dialog.edHash->setText("ab01");
    TBoxText Error;
    AnswerNextBox(Error, QMessageBox::Ok);
    QTest::mouseClick(Dialog.Button3, Qt::LeftButton);
    EXPECT_EQ(Error.Text, C.Message);
    EXPECT_TRUE(Dialog.isVisible());
    Config->RefreshSslCerts();
    EXPECT_TRUE(Config->SslCerts().empty());
  }
}

TEST_F(NewSsl, AHashPastedWithSpacesIsAcceptedAndShownWithout) {
  WhenModal([](QWidget& W) {
    auto& Dialog = dynamic_cast<TfmNewSsl&>(W);
    Dialog.edPort->setText("8443");
    Dialog.edAppId->setText("{6B1C3A52-0E0D-4B7C-9A5B-2F8E4C1D7A90}");
    Dialog.edStore->setText("Root");
    // Four bytes typed in groups: the blanks must vanish from the field and the binding must hold
    // AB 01 FF 00.
    QTest::keyClicks(Dialog.edHash, "ab 01 ff 00");
    QTest::mouseClick(Dialog.Button3, Qt::LeftButton);
    // Checked inside the handler, while the dialog still exists; Execute returns only a bool.
    EXPECT_EQ(FromQ(Dialog.edHash->text()), "ab01ff00");
  });
  EXPECT_TRUE(TfmNewSsl::Execute(*Config));
  ASSERT_EQ(Config->SslCerts().size(), 1u);
  const auto& Binding = *Config->SslCerts()[0];
  EXPECT_EQ(Binding.Ip(), "0.0.0.0");
  EXPECT_EQ(Binding.Port(), 8443);
  EXPECT_EQ(Binding.Thumbprint(), (Sys::TBytes{0xAB, 0x01, 0xFF, 0x00}));
  EXPECT_EQ(Binding.AppId().ToString(), "{6B1C3A52-0E0D-4B7C-9A5B-2F8E4C1D7A90}");
  EXPECT_EQ(Binding.CertificateStoreName(), "Root");

  // Cancelling must be reported as false, so that a caller can tell it from a new binding.
  WhenModal([](QWidget& W) { QTest::mouseClick(dynamic_cast<TfmNewSsl&>(W).btCancel, Qt::LeftButton); });
  EXPECT_FALSE(TfmNewSsl::Execute(*Config));
}

TEST_F(NewSsl, SelectCertificatePutsThePickedThumbprintIntoTheHash) {
  Stores->AddCertificate("My", "a.pem", "first.example");
  const auto Second = Stores->AddCertificate("My", "b.pem", "second.example");
  // Config is not assigned here: picking a certificate needs just the store name in the dialog.
  TfmNewSsl Dialog(nullptr);
  Dialog.show();

  std::vector<std::string> Listed;
  // Starts as true, so the check below also fails if the picker never opened and the handler did
  // not run.
  bool OkEnabledBeforeChoosing = true;
  WhenModal([&](QWidget& W) {
    auto& Picker = dynamic_cast<TfmSelectCertificate&>(W);
    for (int I = 0; I < Picker.lvCertificates->topLevelItemCount(); ++I)
      Listed.push_back(FromQ(Picker.lvCertificates->topLevelItem(I)->text(0)));
    OkEnabledBeforeChoosing = Picker.btOk->isEnabled();
    // Row 1 is second.example, so the hash expected afterwards is that of the second certificate;
    // a picker that took the first row regardless would be caught.
    ClickRow(*Picker.lvCertificates, 1);
    QTest::mouseClick(Picker.btOk, Qt::LeftButton);
  });
  QTest::mouseClick(Dialog.btSelect, Qt::LeftButton);
  EXPECT_EQ(Listed, (std::vector<std::string>{"first.example", "second.example"}));
  EXPECT_FALSE(OkEnabledBeforeChoosing);
  EXPECT_EQ(FromQ(Dialog.edHash->text()), HashToHex(Second));

  // Cancelling the picker changes nothing; a store that does not exist is the system's error.
  WhenModal([](QWidget& W) { QTest::mouseClick(dynamic_cast<TfmSelectCertificate&>(W).btCancel, Qt::LeftButton); });
  QTest::mouseClick(Dialog.btSelect, Qt::LeftButton);
  EXPECT_EQ(FromQ(Dialog.edHash->text()), HashToHex(Second));
  // With no folder of that name the store cannot be opened, and the click leads to an error box in
  // place of the picker.
  Dialog.edStore->setText("Nope");
  TBoxText Error;
  AnswerNextBox(Error, QMessageBox::Ok);
  QTest::mouseClick(Dialog.btSelect, Qt::LeftButton);
  EXPECT_EQ(Error.Text, "System Error. Code: 2.\r\nThe system cannot find the file specified.");
}

}  // namespace
}  // namespace Zeth
