/*
 * Gives the program's borderless window its look: a style sheet read once, a logo, a bold
 * plain-text caption and a white rounded body behind the client panel. The constructor builds the
 * parts, then FormCreate moves the logo and shifts the close button before the first layout.
 * SetCaptionText keeps the whole text, and FitCaption, run again on every resize, shortens what
 * the label shows to fit the room left of the caption buttons.
 */
#include "ui/fmt_Torr.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "components/FMX_Images.h"
#include "components/FMX_PlainText.h"
#include "components/FMX_TextMeasure.h"

namespace {

const QString kLogoResource = QStringLiteral(":/icons/logo.png");

}  // namespace

QString TTorrRForm::StyleBook1() {
  // Read on the first call and kept from then on; if the resource cannot be opened, every call
  // returns an empty sheet.
  static const QString sheet = [] {
    QFile file(QStringLiteral(":/qss/torr.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }();
  return sheet;
}

TTorrRForm::TTorrRForm(QObject* aOwner) : TResizedForm(aOwner) {
  setStyleSheet(StyleBook1());

  SetCaptionHeight(18);
  Rect_CLI->Stroke = stroke1;
  Rect_CLI->XRadius = Rect_CLI->YRadius = 2;
  glowEff.Color = QColor(0x48, 0x5C, 0x4E);
  btn_Close->resize(25, btn_Close->height());
  // FormCreate later adds 6 to Right and takes 1 from Top.
  closePlace = {5, -6};
  btn_Minimize->hide();

  Rect_Client = new TRectangle(pnl_Client, QStringLiteral("Rect_Client"));
  Rect_Client->Fill = Qt::white;
  Rect_Client->Stroke = stroke1;
  Rect_Client->XRadius = Rect_Client->YRadius = 2;
  Rect_Client->RoundTop = false;
  // Kept below the panel's other children so it paints behind them.
  Rect_Client->lower();
  // The filter keeps Rect_Client the size of pnl_Client and runs LayoutClient.
  pnl_Client->installEventFilter(this);

  img_Alt = new QLabel(pnl_Client);
  img_Alt->setObjectName(QStringLiteral("img_Alt"));
  img_Alt->setGeometry(12, 11, 20, 20);
  img_Alt->setPixmap(StylePixmap(kLogoResource));

  imgLogo = new QLabel(lyt_Client);
  imgLogo->setObjectName(QStringLiteral("imgLogo"));
  imgLogo->setGeometry(4, 3, 20, 20);
  imgLogo->setScaledContents(true);
  imgLogo->setAttribute(Qt::WA_TransparentForMouseEvents, true);

  L_Caption = new QLabel(QStringLiteral("Wendlor"), lyt_Client);
  L_Caption->setObjectName(QStringLiteral("L_Caption"));
  L_Caption->setTextFormat(Qt::PlainText);
  L_Caption->setWordWrap(false);
  QFont bold = L_Caption->font();
  bold.setBold(true);
  L_Caption->setFont(bold);
  L_Caption->move(35, 5);
  L_Caption->adjustSize();
  // Holds the whole caption; the label may show a shortened one.
  FCaptionText = L_Caption->text();
  setAccessibleName(FCaptionText);
  L_Caption->setAttribute(Qt::WA_TransparentForMouseEvents, true);

  // Runs only after every part exists, since it reads img_Alt's pixmap.
  FormCreate();
  LayoutFrame();
}

void TTorrRForm::SetCaptionText(const QString& aText) {
  FCaptionText = aText;
  // A screen reader names the window by its caption.
  setAccessibleName(aText);
  FitCaption();
}

int TTorrRForm::CaptionRoom() const {
  // The label lies on lyt_Client, the buttons on the caption bar.
  return pnl_mvCaption->x() + CaptionButtonsLeft() - L_Caption->x() - 6;
}

int TTorrRForm::CaptionShortfall() {
  // Lays the frame out first, so the buttons' position is current.
  LayoutFrame();
  L_Caption->ensurePolished();
  // Rounded up; a need of 180 against a room of 159 gives a shortfall of 21.
  const int need = static_cast<int>(std::ceil(GetTextWidth(FCaptionText, L_Caption->font())));
  return std::max(0, need - CaptionRoom());
}

void TTorrRForm::FitCaption() {
  const int room = CaptionRoom();
  L_Caption->ensurePolished();
  QString shown = FCaptionText;
  // With no room at all the text is left whole.
  if (room > 0) shown = ShortenText(FCaptionText, L_Caption->font(), QStringLiteral("…"), room, 2, 3, 3);
  L_Caption->setText(shown);
  L_Caption->adjustSize();
  // Cuts the label to the room if the shortened text still comes out wider.
  if (room > 0 && L_Caption->width() > room) L_Caption->resize(room, L_Caption->height());
  // The whole caption becomes the tool tip only when the shown text differs from it.
  const QString tip = shown == FCaptionText ? QString() : FCaptionText;
  L_Caption->setToolTip(PlainToolTip(tip));
  pnl_mvCaption->setToolTip(PlainToolTip(tip));
}

void TTorrRForm::resizeEvent(QResizeEvent* aEvent) {
  TResizedForm::resizeEvent(aEvent);  // lays the frame out, the caption buttons included
  // Must follow the base's layout, because CaptionRoom reads the buttons' new place.
  FitCaption();
}

void TTorrRForm::FormCreate() {
  img_Alt->hide();
  // img_Alt only carries the logo pixmap to imgLogo.
  imgLogo->setPixmap(img_Alt->pixmap());
  closePlace.Right += 6;
  closePlace.Top -= 1;
}

bool TTorrRForm::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == pnl_Client && aEvent->type() == QEvent::Resize) {
    Rect_Client->setGeometry(pnl_Client->rect());
    LayoutClient();
  }
  // Events of the caption label and the client panel never reach the base filter.
  if (aWatched == L_Caption || aWatched == pnl_Client) return false;
  return TResizedForm::eventFilter(aWatched, aEvent);
}
