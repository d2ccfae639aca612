/*
 * Builds and runs the update offer: a frameless, always-on-top, non-modal dialog that shows the
 * offered version and change list as plain text, with a "skip" box and three ways out. Every
 * button, Escape and an outside close go through EndWith, which keeps the first answer and the
 * box's tick and ends the dialog with that answer's number. EndByProgram ends it without the tick.
 * RunUpdateDialog makes a dialog that deletes itself on close, hands its answer and skip flag to
 * the sink when it finishes, and returns a guarded function that ends it. A left press in the
 * header, then a move and a release, drag the window by hand.
 */
#include "ui/dlg_Update.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include "components/FMX_Images.h"
#include "ui/fm_TorrMessage.h"
#include "ui/fmt_Torr.h"

namespace {

const QString kTitleText = QStringLiteral("Обнаружена новая версия программы");
const QString kChangesPlaceholder = QStringLiteral("Что нового?");
const QString kSkipText = QStringLiteral("пропустить эту версию");
const QString kDownloadText = QStringLiteral("Перейти на страницу загрузки");
const QString kCancelText = QStringLiteral("Отмена");

constexpr int kWidth = 400;
constexpr int kHeight = 370;

// Colours of the program's windows: caption band, its text, the frame line.
const QColor kCaptionBand(0xF3, 0xF1, 0xEE);
const QColor kFrameLine(0xC8, 0xC4, 0xC4);
const QColor kBody(0xFF, 0xFF, 0xFF);

// The program's name in the caption, as its other dialogs show it.
QString CaptionText() {
  // DlgCaptionPart is empty while there are no application parameters, so the caption falls back
  // to the fixed name.
  const QString part = DlgCaptionPart();
  return part.isEmpty() ? QStringLiteral("Wendlor") : part;
}

// There is no layout: each button gets absolute bounds and the shared "buttonstyle1" lookup.
QPushButton* MakeButton(QWidget* aParent, const QString& aName, const QString& aText, const QRect& aBounds) {
  auto* button = new QPushButton(aText, aParent);
  button->setObjectName(aName);
  button->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
  button->setGeometry(aBounds);
  return button;
}

// Dialog units of the layout are doubled into pixels (a 200 x 172 unit dialog in 400 x 370).
QRect Units(int x, int y, int w, int h) {
  // Units(18, 161, 110, 14) gives QRect(36, 322, 220, 28).
  return QRect(x * 2, y * 2, w * 2, h * 2);
}

}  // namespace

TUpdateDlg::TUpdateDlg(const QString& aVersionLabel, const QString& aChangeList, QWidget* aParent)
    : QDialog(aParent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("UpdateDlg"));
  setWindowTitle(QString());
  // Both calls keep the dialog from blocking other windows, because RunUpdateDialog shows it with
  // show() and not exec().
  setModal(false);
  setWindowModality(Qt::NonModal);
  setFixedSize(kWidth, kHeight);
  setStyleSheet(TTorrRForm::StyleBook1());
  QFont font(QStringLiteral("Microsoft Sans Serif"));
  font.setPointSize(10);
  setFont(font);

  // Header band: the program's logo and caption at the left, the close button at the right.
  img_Logo = new QLabel(this);
  img_Logo->setObjectName(QStringLiteral("img_Logo"));
  img_Logo->setGeometry(10, 10, 20, 20);
  img_Logo->setScaledContents(true);
  img_Logo->setPixmap(StylePixmap(QStringLiteral(":/icons/logo.png")));
  // Mouse presses on the logo fall through to the dialog, so a press on it can start a drag.
  img_Logo->setAttribute(Qt::WA_TransparentForMouseEvents, true);

  lbl_Caption = new QLabel(CaptionText(), this);
  lbl_Caption->setObjectName(QStringLiteral("L_Caption"));  // the caption style of the other windows
  lbl_Caption->setTextFormat(Qt::PlainText);
  // The label is 400 - 38 - 45 = 317 pixels wide and ends before the close button, which starts at
  // 400 - 8 - 25 = 367.
  lbl_Caption->setGeometry(38, 10, kWidth - 38 - 45, 20);
  lbl_Caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lbl_Caption->setAttribute(Qt::WA_TransparentForMouseEvents, true);

  btn_Close = new QPushButton(QStringLiteral("X"), this);
  btn_Close->setObjectName(QStringLiteral("btn_Close"));
  btn_Close->setProperty("styleLookup", QStringLiteral("btn_closestyle"));
  btn_Close->setGeometry(kWidth - 8 - 25, 9, 25, 22);
  // With no focus and no auto-default, neither Tab nor Enter ever reaches the close button.
  btn_Close->setFocusPolicy(Qt::NoFocus);
  btn_Close->setAutoDefault(false);

  lbl_Title = new QLabel(kTitleText, this);
  lbl_Title->setObjectName(QStringLiteral("lbl_Title"));
  lbl_Title->setAlignment(Qt::AlignCenter);
  lbl_Title->setGeometry(Units(32, 26, 140, 8));

  // The texts come from the update host: shown as plain text, never as rich text.
  lbl_Version = new QLabel(aVersionLabel, this);
  lbl_Version->setObjectName(QStringLiteral("lbl_Version"));
  lbl_Version->setTextFormat(Qt::PlainText);
  lbl_Version->setAlignment(Qt::AlignCenter);
  lbl_Version->setGeometry(Units(45, 38, 114, 8));

  lbl_Changes = new QLabel(kChangesPlaceholder, this);
  lbl_Changes->setObjectName(QStringLiteral("lbl_Changes"));
  lbl_Changes->setTextFormat(Qt::PlainText);
  lbl_Changes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbl_Changes->setWordWrap(true);
  lbl_Changes->setGeometry(Units(14, 55, 172, 82));
  lbl_Changes->setText(aChangeList);

  chk_Skip = new QCheckBox(kSkipText, this);
  chk_Skip->setObjectName(QStringLiteral("chk_Skip"));
  chk_Skip->setGeometry(Units(58, 143, 112, 10));

  btn_Download = MakeButton(this, QStringLiteral("btn_Download"), kDownloadText, Units(18, 161, 110, 14));
  // Enter answers Download while no other button has taken the default.
  btn_Download->setDefault(true);
  btn_Cancel = MakeButton(this, QStringLiteral("btn_Cancel"), kCancelText, Units(133, 161, 50, 14));
  // Cancel does not become the default when it has focus, so Enter still goes to Download.
  btn_Cancel->setAutoDefault(false);

  connect(btn_Download, &QPushButton::clicked, this, [this] { EndWith(TUpdateAnswer::Download); });
  connect(btn_Cancel, &QPushButton::clicked, this, [this] { EndWith(TUpdateAnswer::Cancel); });
  connect(btn_Close, &QPushButton::clicked, this, [this] { EndWith(TUpdateAnswer::Close); });

  // With no primary screen, the dialog stays where the window system places it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Only the first ending records an answer and reads the box; a later call, such as closeEvent
// after a button, ends the dialog again with the same answer.
void TUpdateDlg::EndWith(TUpdateAnswer aAnswer) {
  if (!FResultId) {
    FResultId = aAnswer;
    FSkipFlag = chk_Skip->isChecked();
  }
  done(static_cast<int>(*FResultId));
}

// Records Close with skip false, whatever the box shows, unless an answer already exists; that
// answer is then kept.
void TUpdateDlg::EndByProgram() {
  if (!FResultId) {
    FResultId = TUpdateAnswer::Close;
    FSkipFlag = false;
  }
  done(static_cast<int>(*FResultId));
}

// QDialog calls reject on Escape, so Escape answers Cancel.
void TUpdateDlg::reject() {
  EndWith(TUpdateAnswer::Cancel);
}

// A close that none of the dialog's buttons made (the window manager's close) cancels.
void TUpdateDlg::closeEvent(QCloseEvent* aEvent) {
  // A close that follows a recorded answer keeps that answer; the event is always accepted.
  if (!FResultId) EndWith(TUpdateAnswer::Cancel);
  aEvent->accept();
}

void TUpdateDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBody);
  painter.fillRect(QRect(0, 0, kWidth, kHeaderHeight), kCaptionBand);
  painter.setPen(kFrameLine);
  painter.drawLine(0, kHeaderHeight, kWidth - 1, kHeaderHeight);
  // The rectangle is shrunk by one pixel so the right and bottom frame lines fall inside the
  // widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TUpdateDlg::mousePressEvent(QMouseEvent* aEvent) {
  // A drag starts only with the left button inside the 40-pixel header; any other press goes to
  // QDialog.
  if (aEvent->button() == Qt::LeftButton && aEvent->position().y() < kHeaderHeight) {
    FDragging = true;
    // Pressing at global (500, 300) on a window whose top-left is (450, 280) stores (50, 20). A
    // move to (600, 350) then puts the window at (550, 330).
    FDragOffset = aEvent->globalPosition().toPoint() - frameGeometry().topLeft();
    aEvent->accept();
    return;
  }
  QDialog::mousePressEvent(aEvent);
}

void TUpdateDlg::mouseMoveEvent(QMouseEvent* aEvent) {
  // A move with the left button up does not move the window, even if FDragging is still set.
  if (FDragging && (aEvent->buttons() & Qt::LeftButton)) {
    move(aEvent->globalPosition().toPoint() - FDragOffset);
    aEvent->accept();
    return;
  }
  QDialog::mouseMoveEvent(aEvent);
}

void TUpdateDlg::mouseReleaseEvent(QMouseEvent* aEvent) {
  // Any release ends the drag, whichever button it is.
  FDragging = false;
  QDialog::mouseReleaseEvent(aEvent);
}

std::function<void()> RunUpdateDialog(const QString& aVersionLabel, const QString& aChangeList,
                                      TUpdateAnswerSink aDone) {
  // With no parent, the dialog stands alone on the desktop.
  auto* dialog = new TUpdateDlg(aVersionLabel, aChangeList);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The connection uses the dialog as its context, so it goes away with the dialog. value_or
  // covers a finish that recorded no answer.
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(aDone)] {
    TUpdateDialogResult result;
    result.result = dialog->ResultId().value_or(TUpdateAnswer::Cancel);
    result.skip = dialog->SkipFlag();
    // An empty sink is skipped.
    if (done) done(result);
  });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  // The QPointer goes null once the dialog is deleted on close, so calling the returned function
  // afterwards does nothing.
  return [guard = QPointer<TUpdateDlg>(dialog)] {
    if (guard) guard->EndByProgram();
  };
}

void InstallUpdateDialog() {
  SetUpdateDialogRunner(RunUpdateDialog);
  // The opener returns whether the desktop accepted the URL.
  SetUrlOpener([](const QString& aURL) { return QDesktopServices::openUrl(QUrl(aURL)); });
}
