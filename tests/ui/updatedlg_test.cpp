/*
 * Tests the update offer dialog: the answer and skip flag reported for each way of closing it, its
 * plain-text labels, its look, header dragging, and that it blocks no other window. RunAndDrive
 * starts the dialog through RunUpdateDialog with a callback, finds the visible TUpdateDlg among
 * the top-level widgets, lets a case act on it and then waits for the callback. The last two tests
 * go through the update check instead: they set the product ID, the dialog runner and a recording
 * URL opener, and pass a version text to ShowUpdateDialogIfNewer. At the end they reset the runner
 * and opener and clear the user settings, so later tests start from the defaults.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "common/Updater.h"
#include "ui/dlg_Update.h"

namespace {

// The update dialog standing on screen, if one does.
TUpdateDlg* ShownDialog() {
  // Only a visible dialog counts, so a hidden one that has not yet been deleted is not returned.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<TUpdateDlg*>(w); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

// Shows the dialog, lets aAct drive it and waits for its answer.
TUpdateDialogResult RunAndDrive(const QString& aLabel, const QString& aChanges,
                                std::function<void(TUpdateDlg&)> aAct) {
  // Stays empty until the callback runs, which tells "no answer yet" apart from a default answer.
  std::optional<TUpdateDialogResult> answer;
  // The dialog is looked for right after this call, so the call is expected to return while the
  // dialog is still open.
  RunUpdateDialog(aLabel, aChanges, [&](const TUpdateDialogResult& aAnswer) { answer = aAnswer; });
  TUpdateDlg* dialog = ShownDialog();
  EXPECT_NE(dialog, nullptr);
  // Without a dialog, a default answer is returned, so the caller's checks fail instead of the
  // test dereferencing null.
  if (!dialog) return {};
  EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
  aAct(*dialog);
  // Waits up to 5 seconds for the callback to deliver the answer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
  // Runs pending events once, so the dialog that answered is no longer shown when it is checked
  // for below.
  QTest::qWait(0);
  EXPECT_EQ(ShownDialog(), nullptr);
  return answer.value_or(TUpdateDialogResult{});
}

// findChild searches all descendants by object name; a failed lookup is recorded and nullptr is
// returned.
template <typename T>
T* Child(TUpdateDlg& aDialog, const char* aName) {
  T* child = aDialog.findChild<T*>(QString::fromLatin1(aName));
  EXPECT_NE(child, nullptr) << aName;
  return child;
}

// act drives the open dialog; result and skip are the answer and the checkbox state it must
// report.
struct TButtonCase {
  const char* name;
  std::function<void(TUpdateDlg&)> act;
  TUpdateAnswer result;
  bool skip;
};

class UpdateDlgResult : public ::testing::TestWithParam<TButtonCase> {};

TEST_P(UpdateDlgResult, ReportsWhatClosedItAndTheBox) {
  // The version text has two spaces, and the changes are a single bullet line.
  const TUpdateDialogResult result = RunAndDrive("Версия  2.0.0.0", "●  a\n", GetParam().act);
  EXPECT_EQ(result.result, GetParam().result);
  EXPECT_EQ(result.skip, GetParam().skip);
}

void Click(TUpdateDlg& d, const char* aName) {
  QTest::mouseClick(Child<QAbstractButton>(d, aName), Qt::LeftButton);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, UpdateDlgResult,
    ::testing::Values(
        TButtonCase{"Download", [](TUpdateDlg& d) { Click(d, "btn_Download"); }, TUpdateAnswer::Download,
                    false},
        TButtonCase{"Cancel", [](TUpdateDlg& d) { Click(d, "btn_Cancel"); }, TUpdateAnswer::Cancel, false},
        TButtonCase{"CloseButton", [](TUpdateDlg& d) { Click(d, "btn_Close"); }, TUpdateAnswer::Close, false},
        TButtonCase{"EnterKey", [](TUpdateDlg& d) { QTest::keyClick(&d, Qt::Key_Return); },
                    TUpdateAnswer::Download, false},
        TButtonCase{"EscapeKey", [](TUpdateDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); },
                    TUpdateAnswer::Cancel, false},
        // The window manager's close is no button of the dialog: it cancels.
        TButtonCase{"WindowClosed", [](TUpdateDlg& d) { d.close(); }, TUpdateAnswer::Cancel, false},
        TButtonCase{"WindowManagerClose",
                    [](TUpdateDlg& d) {
                      // The close event starts out refused; the dialog must accept it, so a window
                      // manager's close is never blocked.
                      QCloseEvent event;
                      event.setAccepted(false);
                      QCoreApplication::sendEvent(&d, &event);
                      EXPECT_TRUE(event.isAccepted());
                    },
                    TUpdateAnswer::Cancel, false},
        TButtonCase{"TickThenWindowClosed",
                    [](TUpdateDlg& d) {
                      // A tick followed by a close that is not through a button still reports skip
                      // together with Cancel.
                      Click(d, "chk_Skip");
                      d.close();
                    },
                    TUpdateAnswer::Cancel, true},
        TButtonCase{"TickThenCancel",
                    [](TUpdateDlg& d) {
                      Click(d, "chk_Skip");
                      Click(d, "btn_Cancel");
                    },
                    TUpdateAnswer::Cancel, true},
        TButtonCase{"TickThenEscape",
                    [](TUpdateDlg& d) {
                      Click(d, "chk_Skip");
                      QTest::keyClick(&d, Qt::Key_Escape);
                    },
                    TUpdateAnswer::Cancel, true},
        TButtonCase{"TickUntickDownload",
                    [](TUpdateDlg& d) {
                      // Two clicks leave the box unticked, so skip is false.
                      Click(d, "chk_Skip");
                      Click(d, "chk_Skip");
                      Click(d, "btn_Download");
                    },
                    TUpdateAnswer::Download, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateDlg, ShowsItsTextsAsPlainText) {
  // Built directly, with markup in the version and no changes; lbl_Version must show the tags
  // literally, and the changes label is empty.
  TUpdateDlg dialog("Версия  <b>2.0</b>", QString());
  dialog.show();
  EXPECT_EQ(Child<QLabel>(dialog, "lbl_Title")->text(), "Обнаружена новая версия программы");
  EXPECT_EQ(Child<QLabel>(dialog, "lbl_Version")->text(), "Версия  <b>2.0</b>");
  EXPECT_EQ(Child<QLabel>(dialog, "lbl_Version")->textFormat(), Qt::PlainText);
  EXPECT_EQ(Child<QLabel>(dialog, "lbl_Changes")->text(), QString());
  EXPECT_EQ(Child<QCheckBox>(dialog, "chk_Skip")->text(), "пропустить эту версию");
  EXPECT_FALSE(Child<QCheckBox>(dialog, "chk_Skip")->isChecked());
  EXPECT_EQ(Child<QPushButton>(dialog, "btn_Download")->text(), "Перейти на страницу загрузки");
  EXPECT_EQ(Child<QPushButton>(dialog, "btn_Cancel")->text(), "Отмена");
  // The fixed size of the dialog.
  EXPECT_EQ(dialog.size(), QSize(400, 370));
}

// Lightness (0-255) of the darkest and the lightest pixel in a part of a picture.
std::pair<int, int> DarkestAndLightest(const QImage& aPicture, const QRect& aPart) {
  // Starting at opposite extremes lets the first pixel set both values. Both ends of the QRect are
  // inclusive, and the part must lie inside the picture.
  int darkest = 255, lightest = 0;
  for (int y = aPart.top(); y <= aPart.bottom(); ++y)
    for (int x = aPart.left(); x <= aPart.right(); ++x) {
      const int gray = qGray(aPicture.pixel(x, y));
      darkest = std::min(darkest, gray);
      lightest = std::max(lightest, gray);
    }
  return {darkest, lightest};
}

// The header carries the program's logo and caption, the close cross stands out from the
// band it sits on, and the answers look like buttons.
TEST(UpdateDlg, WearsTheProgramsLook) {
  TUpdateDlg dialog("Версия  2.0.0.0", QString());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The header band, from the top edge down to kHeaderHeight.
  const QRect header(0, 0, dialog.width(), TUpdateDlg::kHeaderHeight);

  auto* caption = Child<QLabel>(dialog, "L_Caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_FALSE(caption->text().isEmpty());
  EXPECT_TRUE(caption->isVisible());
  EXPECT_TRUE(header.contains(caption->geometry()));
  auto* logo = Child<QLabel>(dialog, "img_Logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_FALSE(logo->pixmap().isNull());
  EXPECT_TRUE(header.contains(logo->geometry()));

  // The rendered dialog, whose pixel coordinates match child geometry in dialog coordinates.
  const QImage picture = dialog.grab().toImage();
  auto* close = Child<QPushButton>(dialog, "btn_Close");
  ASSERT_NE(close, nullptr);
  const auto [crossDark, crossLight] = DarkestAndLightest(picture, close->geometry());
  // Over 100 gray levels between the darkest and the lightest pixel in the close button's area.
  EXPECT_GT(crossLight - crossDark, 100) << "the cross hardly differs from its band";

  for (const char* name : {"btn_Download", "btn_Cancel"}) {
    auto* button = Child<QPushButton>(dialog, name);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isFlat()) << name;
    // A button has an outline that sets it off from the dialog around it.
    const QRect g = button->geometry();
    // A pixel 3 to the left of the button's edge and one on the edge must differ by over 20 gray
    // levels; this needs each button to be at least 3 pixels from the dialog's left side.
    const QRgb around = picture.pixel(g.left() - 3, g.center().y());
    const QRgb edge = picture.pixel(g.left(), g.center().y());
    EXPECT_GT(std::abs(qGray(around) - qGray(edge)), 20) << name;
  }
}

TEST(UpdateDlg, HeaderDragMovesTheDialogAndTheBodyDoesNot) {
  TUpdateDlg dialog("Версия  2.0.0.0", QString());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QPoint start = dialog.pos();
  // Builds an event at a local point together with its global position. For a move the changed
  // button is NoButton, while aButtons still reports the left button held.
  auto send = [&](QEvent::Type aType, QPoint aLocal, Qt::MouseButtons aButtons) {
    QMouseEvent event(aType, QPointF(aLocal), QPointF(dialog.mapToGlobal(aLocal)),
                      aType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, aButtons, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &event);
  };
  // A press at y 10 is inside the header; moving by (30, 20) must move the dialog by the same
  // amount.
  send(QEvent::MouseButtonPress, {100, 10}, Qt::LeftButton);
  send(QEvent::MouseMove, {130, 30}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {130, 30}, Qt::NoButton);
  EXPECT_EQ(dialog.pos(), start + QPoint(30, 20));

  const QPoint after = dialog.pos();
  // A press at y 200 is in the body, so the same kind of drag leaves the dialog where it was.
  send(QEvent::MouseButtonPress, {100, 200}, Qt::LeftButton);
  send(QEvent::MouseMove, {150, 260}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {150, 260}, Qt::NoButton);
  EXPECT_EQ(dialog.pos(), after);
}

// While the offer stands, the program's own windows take clicks and keys: the dialog is
// modal to nothing and no modal loop runs.
TEST(UpdateDlg, TheOfferBlocksNoOtherWindow) {
  // The real dialog is used for the check's offer, and the opener only records URLs, so nothing is
  // opened.
  SetUpdateProductID(49);
  SetUpdateDialogRunner(RunUpdateDialog);
  QStringList opened;
  SetUrlOpener([&](const QString& aUrl) {
    opened << aUrl;
    return true;
  });
  QWidget window;
  auto* add = new QPushButton(QStringLiteral("Добавить файл"), &window);
  int adds = 0;
  QObject::connect(add, &QPushButton::clicked, [&] { ++adds; });
  window.resize(300, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // The first line is the version; after the "-" line, each line becomes a bullet in the changes
  // (see the next test).
  EXPECT_TRUE(ShowUpdateDialogIfNewer("999.0.0.0\r\n-\r\none\r\n"));
  TUpdateDlg* dialog = ShownDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_TRUE(UpdateOfferStanding());
  EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
  EXPECT_EQ(dialog->parentWidget(), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  QTest::mouseClick(add, Qt::LeftButton);
  add->setFocus();
  QTest::keyClick(add, Qt::Key_Space);
  // A mouse click and Space on the focused button both count, so the other window gets input while
  // the offer stands.
  EXPECT_EQ(adds, 2);
  EXPECT_TRUE(dialog->isVisible());

  // Cancel ends the offer and opens no page.
  QTest::mouseClick(dialog->findChild<QPushButton*>("btn_Cancel"), Qt::LeftButton);
  EXPECT_FALSE(UpdateOfferStanding());
  EXPECT_TRUE(opened.isEmpty());
  SetUpdateDialogRunner(nullptr);
  SetUrlOpener(nullptr);
  // Clears the user settings so later tests start from empty ones.
  QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vexa").clear();
}

// The update check's offer, shown in the real dialog on the main thread.
TEST(UpdateDlg, OfferFromTheCheckOpensTheDownloadPage) {
  QStringList opened;
  SetUpdateProductID(49);
  SetUpdateDialogRunner(RunUpdateDialog);
  SetUrlOpener([&](const QString& aUrl) {
    opened << aUrl;
    return true;
  });
  // Traced: the lines "one" and "two" after "-" are shown as "●  one\n●  two\n".
  EXPECT_TRUE(ShowUpdateDialogIfNewer("999.0.0.0\r\n-\r\none\r\ntwo\r\n"));
  TUpdateDlg* dialog = ShownDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("lbl_Version")->text(), "Версия  999.0.0.0");
  EXPECT_EQ(dialog->findChild<QLabel*>("lbl_Changes")->text(), "●  one\n●  two\n");
  // Download ends the offer and opens one URL, which ends with the product ID 49 set above.
  QTest::mouseClick(dialog->findChild<QPushButton*>("btn_Download"), Qt::LeftButton);
  EXPECT_FALSE(UpdateOfferStanding());
  SetUpdateDialogRunner(nullptr);
  SetUrlOpener(nullptr);
  // The hooks are reset before this ASSERT, because a failed ASSERT leaves the test at once and
  // would leave the hooks in place.
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].endsWith("/redirect/download/49/"));
  QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vexa").clear();
}

}  // namespace
