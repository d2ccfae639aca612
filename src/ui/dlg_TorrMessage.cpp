#include "ui/dlg_TorrMessage.h"

#include <algorithm>
#include <memory>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "components/FMX_Screen.h"
#include "components/FMX_TextMeasure.h"

namespace {

const QString kRecommendText = QStringLiteral(
    "Рекомендуем к установке новый торрент клиент: Brightmere\r\n\r\n"
    "Скорость закачки и проверка файлов адаптированы для Windows 10.");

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

  pnlLeft = new TPanel(pnl_Client, QStringLiteral("pnlLeft"));
  pnlLeft->SetStyleLookup(QStringLiteral("pnl_info_image1"));

  L_1 = new QLabel(pnl_Client);
  L_1->setObjectName(QStringLiteral("L_1"));
  L_1->setTextFormat(Qt::PlainText);  // texts carry torrent and file names
  L_1->setWordWrap(false);
  L_1->setContentsMargins(0, 4, 8, 4);  // keeps the text off the frame lines
  QFont font = L_1->font();
  font.setPixelSize(13);
  L_1->setFont(font);
  L_1->move(80, 28);
  scr_Text = MakeTextScroller(L_1);

  MakeBottomStrip(lytBottom, RectangleBt);

  btn1 = MakeButton(lytBottom, QStringLiteral("btn1"), QStringLiteral("OK"), 129);
  btnRetry = MakeButton(lytBottom, QStringLiteral("btnRetry"), QStringLiteral("Retry"), 89);
  btnCancel = MakeButton(lytBottom, QStringLiteral("btnCancel"), QStringLiteral("Cancel"), 89);
  btn1->setDefault(true);  // the message starts on it unless a safe answer is set
  BindModalResult(btn1, TModalResult::Ok);
  BindModalResult(btnRetry, TModalResult::Retry);
  BindModalResult(btnCancel, TModalResult::Cancel);

  SetBounds(Left(), Top(), 364, 262);
  FormCreate();
}

void TTrMessageForm::FormCreate() {
  btnRetry->hide();
  btnCancel->hide();
}

void TTrMessageForm::LayoutClient() {
  const int w = pnl_Client->width();
  const int h = pnl_Client->height();
  lytBottom->setGeometry(0, h - 50, w, 50);
  RectangleBt->setGeometry(lytBottom->rect());
  btn1->move((w - btn1->width()) / 2, 10);
  btnRetry->setGeometry(18, 10, btnRetry->width(), 30);
  btnCancel->setGeometry(w - 18 - btnCancel->width(), 10, btnCancel->width(), 30);
  pnlLeft->setGeometry(6, 20, 47, std::max(0, h - 50 - 40));
  if (FFilled) {
    PlaceText(scr_Text, L_1, QRect(53, 0, std::max(0, w - 53), std::max(0, h - 50)));
  } else {
    L_1->resize(L_1->sizeHint());
    scr_Text->setGeometry(QRect(QPoint(80, 28), L_1->size()));
  }
}

void TTrMessageForm::setBtnsHomeCapts() {
  btn1->setText(GetButtonCaption(TMessageButton::Ok));
  btnCancel->setText(GetButtonCaption(TMessageButton::Cancel));
  btnRetry->setText(GetButtonCaption(TMessageButton::Retry));
}

void TTrMessageForm::FormShow() {
  TTorrMessageForm2::FormShow();
  setWHFromText();
}

void TTrMessageForm::EscapePressed() {
  // Escape is the cancel button's key.
  if (!btnCancel->isHidden())
    btnCancel->click();
  else
    SetModalResult(TModalResult::Cancel);
}

// w = round(X) + 22 and h = round(Y) + 10, then:
//   width  = icon + 100 when w < 100, else w + round(icon + 50)     (X 77 -> narrow, X 78 -> wide)
//   height = caption + bottom + h when h > 90, else caption + bottom + 95   (h 90 -> 95, h 91 -> 91)
QSize TTrMessageForm::SizeForText(QPointF aMeasured, double aIconWidth, double aCaptionHeight,
                                  double aBottomHeight) {
  const int w = RoundEven(aMeasured.x()) + 22;
  const int h = RoundEven(aMeasured.y()) + 10;
  const int width = w < 100 ? RoundEven(aIconWidth + 100) : w + RoundEven(aIconWidth + 50);
  const int height =
      h > 90 ? RoundEven(aCaptionHeight + aBottomHeight + h) : RoundEven(aCaptionHeight + aBottomHeight + 95);
  return {width, height};
}

void TTrMessageForm::setWHFromText() {
  const QPointF measured = MeasureTextLines(L_1->text(), L_1->font(), 800);
  const QSize size = SizeForText(measured, pnlLeft->width(), CaptionHeight(), lytBottom->height());
  FFilled = true;
  L_1->setWordWrap(true);
  L_1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetWidth(size.width());
  // A caption that fits the screen is shown whole: the window widens for it.
  const QSize screen = fmxscreen::FullScreenSize();
  const int widest = std::max(Width(), std::min(fmxscreen::WorkAreaSize().width(), screen.width() - 20));
  if (const int lack = CaptionShortfall(); lack > 0) SetWidth(std::min(Width() + lack, widest));
  SetHeight(size.height());
  // The sizes above leave out the frame around the text: a text they do not hold grows the
  // window instead of losing its first and last lines.
  GrowToText(scr_Text, L_1);
  SetCaptionText(CaptionText());
  // Centred on the screen less 20 pixels, moved in where that would cross an edge of the
  // work area.
  const QRect centred(RoundEven((screen.width() - 20 - Width()) * 0.5),
                      RoundEven((screen.height() - 20 - Height()) * 0.5), Width(), Height());
  const QRect kept = fmxscreen::KeptInside(centred, fmxscreen::WorkArea(this));
  SetLeft(kept.left());
  SetTop(kept.top());
}

namespace {

// Every message window is made here: the caption, the text, the kind's icon and the answers.
std::unique_ptr<TTrMessageForm> MakeMessageForm(QObject* aOwner, const TvMessageRec& aRec) {
  auto form = std::make_unique<TTrMessageForm>(aOwner);
  form->SetShownCaption(ComposeCaption(aRec.aRegime, aRec.aCaption));
  SetMessageText(form->L_1, aRec.aMess);
  if (aRec.aKindIcon) form->pnlLeft->SetStyleLookup(GetRegimeIconStyle(aRec.aRegime));
  switch (aRec.aButtons) {
    case TMessageButtons::Ok:
      break;
    case TMessageButtons::RetryCancel:
      form->setBtnsHomeCapts();
      form->btn1->hide();
      form->btnRetry->show();
      form->btnCancel->show();
      break;
    case TMessageButtons::YesNo:
      form->btn1->hide();
      form->btnRetry->setText(GetButtonCaption(TMessageButton::Yes));
      form->btnCancel->setText(GetButtonCaption(TMessageButton::No));
      form->btnRetry->resize(60, 30);
      form->btnCancel->resize(60, 30);
      form->btnRetry->show();
      form->btnCancel->show();
      // The question is about deleting files: the keyboard starts on "Нет".
      form->SetSafeButton(form->btnCancel);
      break;
  }
  return form;
}

}  // namespace

bool ShowMessageRec(QObject* aOwner, const TvMessageRec& aRec) {
  // "Да" keeps the Retry answer of its button.
  const TModalResult yes = aRec.aButtons == TMessageButtons::Ok ? TModalResult::Ok : TModalResult::Retry;
  return MakeMessageForm(aOwner, aRec)->ShowModal() == yes;
}

bool ShowTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) {
  return ShowMessageRec(nullptr, TvMessageRec{aKind, aCaption, aMess});
}

void OpenTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                     std::function<void(bool)> aDone) {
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
  return ShowMessageRec(nullptr, TvMessageRec{TMessageKind::Information, QString(), kRecommendText,
                                              TMessageButtons::Ok, false});
}
