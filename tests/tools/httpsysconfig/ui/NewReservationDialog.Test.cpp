/*
 * Tests the dialog that reserves a URL prefix for a choice of accounts, from its initial state to
 * the reservation that results. Some tests show the dialog directly to study its check boxes;
 * others go through Execute, which runs it modally and reports whether a reservation was made. For
 * those, the user's actions are registered with WhenModal beforehand. Refused input must leave the
 * dialog open and nothing reserved.
 */
#include "tools/httpsysconfig/ui/NewReservationDialog.h"

#include <gtest/gtest.h>

#include "HttpConfigUiTest.h"

namespace Zeth {
namespace {

using Sys::Forms::FromQ;
using Sys::Testing::AnswerNextBox;
using Sys::Testing::ClickCheckBox;
using Sys::Testing::LinesOf;
using Sys::Testing::TBoxText;
using Sys::Testing::WhenModal;

class NewReservation : public Testing::THttpConfigUiTest {
 protected:
  // Returns one flag per row in list order: Everyone, current user, Local Service, Network
  // Service.
  static std::vector<bool> Checked(const TfmNewReservation& D) {
    std::vector<bool> Result;
    for (int I = 0; I < D.cbPermissions->count(); ++I)
      Result.push_back(D.cbPermissions->item(I)->checkState() == Qt::Checked);
    return Result;
  }
};

TEST_F(NewReservation, CaptionsAndStart) {
  TfmNewReservation Dialog(nullptr);
  Dialog.show();
  EXPECT_EQ(FromQ(Dialog.windowTitle()), "New UrlAcl Reservation");
  EXPECT_EQ(FromQ(Dialog.Label1->text()), "Url Prefix (example: \"http://+:80/myapp\"):");
  EXPECT_EQ(FromQ(Dialog.Label2->text()), "Granted to accounts:");
  EXPECT_EQ(LinesOf(*Dialog.cbPermissions),
            (std::vector<std::string>{"Everyone", "You (Current User)", "Local Service", "Network Service"}));
  EXPECT_EQ(Checked(Dialog), (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(FromQ(Dialog.btOk->text()), "Ok");
  EXPECT_EQ(FromQ(Dialog.btCancel->text()), "Cancel");
  EXPECT_EQ(Dialog.focusWidget(), Dialog.edUrlPrefix);
  EXPECT_FALSE(Dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

TEST_F(NewReservation, EveryoneUnchecksTheOthersButNotTheOtherWayRound) {
  TfmNewReservation Dialog(nullptr);
  Dialog.show();
  // The dialog starts with rows 1 and 3 checked; checking Everyone clears both.
  ClickCheckBox(*Dialog.cbPermissions, 0);
  EXPECT_EQ(Checked(Dialog), (std::vector<bool>{true, false, false, false}));
  ClickCheckBox(*Dialog.cbPermissions, 2);
  EXPECT_EQ(Checked(Dialog), (std::vector<bool>{true, false, true, false})) << "Everyone stays checked";
  ClickCheckBox(*Dialog.cbPermissions, 0);
  EXPECT_EQ(Checked(Dialog), (std::vector<bool>{false, false, true, false}))
      << "unchecking Everyone changes nothing else";
  // Only row 2 is still checked, so the set holds just the local service.
  EXPECT_EQ(Dialog.GetSidTypes(), TSidTypes{TSidType::LocalService});
}

TEST_F(NewReservation, OkReservesForTheCheckedAccounts) {
  WhenModal([](QWidget& W) {
    auto& Dialog = dynamic_cast<TfmNewReservation&>(W);
    QTest::keyClicks(Dialog.edUrlPrefix, "http://+:80/none");
    // These clicks uncheck the two accounts that start checked. With none left, the descriptor is
    // an access list without entries, "D:".
    ClickCheckBox(*Dialog.cbPermissions, 1);
    ClickCheckBox(*Dialog.cbPermissions, 3);
    QTest::mouseClick(Dialog.btOk, Qt::LeftButton);
  });
  EXPECT_TRUE(TfmNewReservation::Execute(*Config));
  ASSERT_EQ(Config->Reservations().size(), 1u);
  // The typed prefix had no final slash; it is added before the reservation is made.
  EXPECT_EQ(Config->Reservations()[0]->UrlPrefix(), "http://+:80/none/");
  EXPECT_EQ(Config->Reservations()[0]->SecurityDescriptor(), "D:") << "no account checked";

  WhenModal([](QWidget& W) {
    auto& Dialog = dynamic_cast<TfmNewReservation&>(W);
    QTest::keyClicks(Dialog.edUrlPrefix, "http://+:80/other");
    QTest::mouseClick(Dialog.btCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(TfmNewReservation::Execute(*Config));
  // Reads the reservations again, so that one made in spite of Cancel would be noticed.
  Config->RefreshReservations();
  EXPECT_EQ(Config->Reservations().size(), 1u);
}

TEST_F(NewReservation, AFailedReservationKeepsTheDialogOpen) {
  Config->ReserveUrl("http://+:80/taken/", "D:");
  TBoxText Error;
  bool StillOpen = false;
  WhenModal([&](QWidget& W) {
    auto& Dialog = dynamic_cast<TfmNewReservation&>(W);
    // Typed without the slash, the prefix still collides with "taken/", because the slash is added
    // before reserving.
    QTest::keyClicks(Dialog.edUrlPrefix, "http://+:80/taken");
    AnswerNextBox(Error, QMessageBox::Ok);
    QTest::mouseClick(Dialog.btOk, Qt::LeftButton);
    // Has to be read here, between the refused Ok and the Cancel: once Execute has returned, the
    // dialog is closed either way.
    StillOpen = Dialog.isVisible() && Dialog.result() != QDialog::Accepted;
    // Ok left the dialog open, so without this click Execute would not return.
    QTest::mouseClick(Dialog.btCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(TfmNewReservation::Execute(*Config));
  EXPECT_TRUE(StillOpen);
  EXPECT_EQ(Error.Text, "HTTP Server API Error.\r\nCannot create a file when that file already exists.");
}

// A NUL in a pasted prefix would end it early where the system reads it: another prefix
// than the one shown, without the final slash, would be reserved. It is refused whole.
TEST_F(NewReservation, APrefixHoldingANulIsRefusedWhole) {
  TBoxText Error;
  WhenModal([&](QWidget& W) {
    auto& Dialog = dynamic_cast<TfmNewReservation&>(W);
    // The explicit length carries the text past the embedded NUL; without it the conversion would
    // stop after "a", and an ordinary prefix would be tested.
    Dialog.edUrlPrefix->setText(QString::fromUtf8("http://+:80/a\0b", 16));
    AnswerNextBox(Error, QMessageBox::Ok);
    QTest::mouseClick(Dialog.btOk, Qt::LeftButton);
    QTest::mouseClick(Dialog.btCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(TfmNewReservation::Execute(*Config));
  EXPECT_EQ(Error.Text, "HTTP Server API Error.\r\nThe parameter is incorrect.");
  Config->RefreshReservations();
  EXPECT_TRUE(Config->Reservations().empty());
}

}  // namespace
}  // namespace Zeth
