/*
 * Builds the general message window and the functions that show it. The constructor creates the
 * icon panel, the text label in its scroller and three buttons, of which only OK stays visible.
 * SetMessage sets the caption, text, icon and visible buttons, and FormShow sizes and centres the
 * window from the text through setWHFromText. That call sets FFilled, which switches LayoutClient
 * from placing the bare label to filling the client area. The Show functions wait for the modal
 * result and compare it with the expected answer. The Open functions release the form to a
 * callback that deletes it later.
 */
#include "ui/dlg_TorrMessage.h"

#include <algorithm>
#include <memory>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "components/FMX_Screen.h"
#include "components/FMX_TextMeasure.h"

namespace {

// Lines are separated by "\r\n", as TvMessageRec expects for aMess.
const QString kRecommendText = QStringLiteral(
    "Рекомендуем к установке новый торрент клиент: Brightmere\r\n\r\n"
    "Скорость закачки и проверка файлов адаптированы для Windows 10.");

// Buttons are 30 high, and LayoutClient puts them at y 10 in the 50-pixel strip, leaving 10 above
// and 10 below.
QPushButton* MakeButton(QWidget* aParent, const QString& aName, const QString& aText, int aWidth) {
  auto* button = new QPushButton(aText, aParent);
  button->setObjectName(aName);
  button->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
  button->resize(aWidth, 30);
  return button;
}

// "<dialog caption> - <title>", the title being the caption given or the kind's own.
QString ComposeCaption(TMessageKind aKind, const QString& aCaption) {
  return DlgCaptionPart() + QStringLiteral(" - ") + (aCaption.isEmpty() ? GetRegimeTitle(aKind) : aCaption);
}

}  // namespace

// Both Attention kinds share one title. A value outside the enumerators falls through to the empty
// string.
QString GetRegimeTitle(TMessageKind aKind) {
  switch (aKind) {
    case TMessageKind::Information:
      return QStringLiteral("Информация");
    case TMessageKind::Question:
      return QStringLiteral("Вопрос для решения");
    case TMessageKind::Warning:
      return QStringLiteral("Предупреждение");
    case TMessageKind::Attention:
    case TMessageKind::Attention2:
      return QStringLiteral("Внимание");
    case TMessageKind::ErrorOccurred:
      return QStringLiteral("Возникла ошибка");
    case TMessageKind::Error:
      return QStringLiteral("Ошибка");
  }
  return QString();
}

// Warning and both Attention kinds share the warning icon.
QString GetRegimeIconStyle(TMessageKind aKind) {
  switch (aKind) {
    case TMessageKind::Information:
      return QStringLiteral("icon_information");
    case TMessageKind::Question:
      return QStringLiteral("icon_confirmation");
    case TMessageKind::Warning:
    case TMessageKind::Attention:
    case TMessageKind::Attention2:
      return QStringLiteral("icon_warning");
    case TMessageKind::ErrorOccurred:
      return QStringLiteral("icon_danger");
    case TMessageKind::Error:
      return QStringLiteral("icon_error");
  }
  return QString();
}

QString GetButtonCaption(TMessageButton aButton) {
  switch (aButton) {
    case TMessageButton::Ok:
      return QStringLiteral("OK");
    case TMessageButton::Cancel:
      return QStringLiteral("Отмена");
    case TMessageButton::Retry:
      return QStringLiteral("Повторить");
    case TMessageButton::Abort:
      return QStringLiteral("Прервать");
    case TMessageButton::Yes:
      return QStringLiteral("Да");
    case TMessageButton::No:
      return QStringLiteral("Нет");
  }
  return QString();
}

TTrMessageForm::TTrMessageForm(QObject* aOwner) : TTorrMessageForm2(aOwner) {
  setWindowFlag(Qt::WindowStaysOnTopHint, true);

  FUi.pnlLeft = new TPanel(pnl_Client, QStringLiteral("pnlLeft"));
  FUi.pnlLeft->SetStyleLookup(QStringLiteral("pnl_info_image1"));

  FUi.L_1 = new QLabel(pnl_Client);
  FUi.L_1->setObjectName(QStringLiteral("L_1"));
  FUi.L_1->setTextFormat(Qt::PlainText);  // texts carry torrent and file names
  // Wrapping stays off until setWHFromText, so the size hint that LayoutClient uses before sizing
  // is the size of the unwrapped text.
  FUi.L_1->setWordWrap(false);
  FUi.L_1->setContentsMargins(0, 4, 8, 4);  // keeps the text off the frame lines
  QFont font = FUi.L_1->font();
  font.setPixelSize(13);
  FUi.L_1->setFont(font);
  // 80,28 is the position before sizing, and LayoutClient uses the same point while FFilled is
  // false.
  FUi.L_1->move(80, 28);
  FUi.scr_Text = MakeTextScroller(FUi.L_1);

  MakeBottomStrip(FUi.lytBottom, FUi.RectangleBt);

  FUi.btn1 = MakeButton(FUi.lytBottom, QStringLiteral("btn1"), QStringLiteral("OK"), 129);
  // btnRetry and btnCancel serve as the answers in RetryCancel and YesNo mode. Their English
  // captions here are replaced by setBtnsHomeCapts or by SetMessage.
  FUi.btnRetry = MakeButton(FUi.lytBottom, QStringLiteral("btnRetry"), QStringLiteral("Retry"), 89);
  FUi.btnCancel = MakeButton(FUi.lytBottom, QStringLiteral("btnCancel"), QStringLiteral("Cancel"), 89);
  FUi.btn1->setDefault(true);  // the message starts on it unless a safe answer is set
  BindModalResult(FUi.btn1, TModalResult::Ok);
  BindModalResult(FUi.btnRetry, TModalResult::Retry);
  BindModalResult(FUi.btnCancel, TModalResult::Cancel);

  SetBounds(Left(), Top(), 364, 262);
  // FormCreate hides the two extra buttons, so a fresh window offers OK alone.
  FormCreate();
}

void TTrMessageForm::FormCreate() {
  FUi.btnRetry->hide();
  FUi.btnCancel->hide();
}

void TTrMessageForm::LayoutClient() {
  const int w = pnl_Client->width();
  const int h = pnl_Client->height();
  // In the strip, OK is centred, Retry sits 18 from the left and Cancel 18 from the right, all at
  // y 10.
  FUi.lytBottom->setGeometry(0, h - 50, w, 50);
  FUi.RectangleBt->setGeometry(FUi.lytBottom->rect());
  FUi.btn1->move((w - FUi.btn1->width()) / 2, 10);
  FUi.btnRetry->setGeometry(18, 10, FUi.btnRetry->width(), 30);
  FUi.btnCancel->setGeometry(w - 18 - FUi.btnCancel->width(), 10, FUi.btnCancel->width(), 30);
  // The icon panel runs from y 20 down to 20 above the strip, ending at h - 70.
  FUi.pnlLeft->setGeometry(6, 20, 47, std::max(0, h - 50 - 40));
  // Before sizing, the label keeps its unwrapped size at 80,28. After setWHFromText it fills the
  // area right of the 53-pixel icon column and above the strip.
  if (FFilled) {
    PlaceText(FUi.scr_Text, FUi.L_1, QRect(53, 0, std::max(0, w - 53), std::max(0, h - 50)));
  } else {
    FUi.L_1->resize(FUi.L_1->sizeHint());
    FUi.scr_Text->setGeometry(QRect(QPoint(80, 28), FUi.L_1->size()));
  }
}

// Puts the Russian captions over the English ones the constructor set. It is used for RetryCancel.
void TTrMessageForm::setBtnsHomeCapts() {
  FUi.btn1->setText(GetButtonCaption(TMessageButton::Ok));
  FUi.btnCancel->setText(GetButtonCaption(TMessageButton::Cancel));
  FUi.btnRetry->setText(GetButtonCaption(TMessageButton::Retry));
}

void TTrMessageForm::FormShow() {
  // Sizing runs at show time, after SetMessage has set the text and caption that setWHFromText
  // measures.
  TTorrMessageForm2::FormShow();
  setWHFromText();
}

// In RetryCancel and YesNo mode, Escape clicks the visible Cancel button and gives its bound
// Cancel result, which in YesNo is the "Нет" answer. With OK alone the window closes as Cancel,
// which ShowMessageRec reads as false.
void TTrMessageForm::EscapePressed() {
  // Escape is the cancel button's key.
  if (!FUi.btnCancel->isHidden())
    FUi.btnCancel->click();
  else
    SetModalResult(TModalResult::Cancel);
}

// w = round(X) + 22 and h = round(Y) + 10, then:
//   width  = icon + 100 when w < 100, else w + round(icon + 50)     (X 77 -> narrow, X 78 -> wide)
//   height = caption + bottom + h when h > 90, else caption + bottom + 95   (h 90 -> 95, h 91 -> 91)
QSize TTrMessageForm::SizeForText(QPointF aMeasured, double aIconWidth, double aCaptionHeight,
                                  double aBottomHeight) {
  // For example, with the 47-wide icon panel, a text of 300 by 40 gives w 322 and h 50. The window
  // is then 322 + 97 = 419 wide and caption + bottom + 95 high.
  const int w = RoundEven(aMeasured.x()) + 22;
  const int h = RoundEven(aMeasured.y()) + 10;
  const int width = w < 100 ? RoundEven(aIconWidth + 100) : w + RoundEven(aIconWidth + 50);
  const int height =
      h > 90 ? RoundEven(aCaptionHeight + aBottomHeight + h) : RoundEven(aCaptionHeight + aBottomHeight + 95);
  return {width, height};
}

void TTrMessageForm::setWHFromText() {
  // The text is measured while wrapping is still off. FFilled and wrapping are switched on
  // afterwards, so the next layout fills the client area.
  const QPointF measured = MeasureTextLines(FUi.L_1->text(), FUi.L_1->font(), 800);
  const QSize size = SizeForText(measured, FUi.pnlLeft->width(), CaptionHeight(), FUi.lytBottom->height());
  FFilled = true;
  FUi.L_1->setWordWrap(true);
  FUi.L_1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetWidth(size.width());
  // A caption that fits the screen is shown whole: the window widens for it.
  const QSize screen = fmxscreen::FullScreenSize();
  // widest is the smaller of the work-area width and the screen width less 20, but never below the
  // current width, so widening for the caption never shrinks the window.
  const int widest = std::max(Width(), std::min(fmxscreen::WorkAreaSize().width(), screen.width() - 20));
  // The shortfall is added to the width, capped at widest. For example, 419 plus 60 with widest
  // 1900 gives 479.
  if (const int lack = CaptionShortfall(); lack > 0) SetWidth(std::min(Width() + lack, widest));
  SetHeight(size.height());
  // The sizes above leave out the frame around the text: a text they do not hold grows the
  // window instead of losing its first and last lines.
  GrowToText(FUi.scr_Text, FUi.L_1);
  SetCaptionText(CaptionText());
  // Centred on the screen less 20 pixels, moved in where that would cross an edge of the
  // work area.
  const QRect centred(RoundEven((screen.width() - 20 - Width()) * 0.5),
                      RoundEven((screen.height() - 20 - Height()) * 0.5), Width(), Height());
  const QRect kept = fmxscreen::KeptInside(centred, fmxscreen::WorkArea(this));
  SetLeft(kept.left());
  SetTop(kept.top());
}

void TTrMessageForm::SetMessage(const TvMessageRec& aRec) {
  SetShownCaption(ComposeCaption(aRec.aRegime, aRec.aCaption));
  SetMessageText(FUi.L_1, aRec.aMess);
  // When aKindIcon is false, the constructor's pnl_info_image1 style stays.
  if (aRec.aKindIcon) FUi.pnlLeft->SetStyleLookup(GetRegimeIconStyle(aRec.aRegime));
  switch (aRec.aButtons) {
    // OK alone needs nothing more, because the constructor already shows only btn1.
    case TMessageButtons::Ok:
      break;
    case TMessageButtons::RetryCancel:
      setBtnsHomeCapts();
      FUi.btn1->hide();
      FUi.btnRetry->show();
      FUi.btnCancel->show();
      break;
    case TMessageButtons::YesNo:
      // Yes and No reuse the Retry and Cancel buttons, so "Да" yields the Retry result and "Нет"
      // the Cancel result. Their captions are set directly and both are narrowed to 60.
      FUi.btn1->hide();
      FUi.btnRetry->setText(GetButtonCaption(TMessageButton::Yes));
      FUi.btnCancel->setText(GetButtonCaption(TMessageButton::No));
      FUi.btnRetry->resize(60, 30);
      FUi.btnCancel->resize(60, 30);
      FUi.btnRetry->show();
      FUi.btnCancel->show();
      // The question is about deleting files: the keyboard starts on "Нет".
      SetSafeButton(FUi.btnCancel);
      break;
  }
}

namespace {

// Every message window is made here: the caption, the text, the kind's icon and the answers.
std::unique_ptr<TTrMessageForm> MakeMessageForm(QObject* aOwner, const TvMessageRec& aRec) {
  auto form = std::make_unique<TTrMessageForm>(aOwner);
  form->SetMessage(aRec);
  return form;
}

}  // namespace

bool ShowMessageRec(QObject* aOwner, const TvMessageRec& aRec) {
  // "Да" keeps the Retry answer of its button.
  const TModalResult yes = aRec.aButtons == TMessageButtons::Ok ? TModalResult::Ok : TModalResult::Retry;
  return MakeMessageForm(aOwner, aRec)->ShowModal() == yes;
}

bool ShowTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) {
  // The default fields of TvMessageRec give OK alone and the kind's icon.
  return ShowMessageRec(nullptr, TvMessageRec{aKind, aCaption, aMess});
}

void OpenTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                     std::function<void(bool)> aDone) {
  // The form has no owner, so the callback becomes its only holder and deletes it once it has
  // closed.
  TTrMessageForm* form = MakeMessageForm(nullptr, TvMessageRec{aKind, aCaption, aMess}).release();
  form->ShowModalAsync([form, done = std::move(aDone)](TModalResult aResult) {
    form->deleteLater();
    if (done) done(aResult == TModalResult::Ok);
  });
}

bool ShowTorrRetryMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) {
  return ShowMessageRec(nullptr, TvMessageRec{aKind, aCaption, aMess, TMessageButtons::RetryCancel});
}

bool ShowTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) {
  return ShowMessageRec(nullptr, TvMessageRec{aKind, aCaption, aMess, TMessageButtons::YesNo});
}

void OpenTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                          std::function<void(bool)> aDone) {
  TTrMessageForm* form =
      MakeMessageForm(nullptr, TvMessageRec{aKind, aCaption, aMess, TMessageButtons::YesNo}).release();
  // "Да" keeps the Retry answer of its button.
  form->ShowModalAsync([form, done = std::move(aDone)](TModalResult aResult) {
    form->deleteLater();
    if (done) done(aResult == TModalResult::Retry);
  });
}

bool ShowRecommendDialog() {
  // The empty caption takes the Information title, and false keeps the window's own icon.
  return ShowMessageRec(nullptr, TvMessageRec{TMessageKind::Information, QString(), kRecommendText,
                                              TMessageButtons::Ok, false});
}
