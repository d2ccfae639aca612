/*
 * Builds the about dialog: a logo beside a panel of five right-aligned text lines, two of which
 * are links. A left click released inside a link, or Return, Enter or Space on a link, opens the
 * link's own text. Execute keeps one instance at a time through the FAbout slot: a second request
 * only raises the open dialog. A new dialog is shown modally and freed when it closes, with trace
 * points marking the steps.
 */
#include "ui/UAbout.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>

#include "common/TracePoint.h"
#include "common/Updater.h"
#include "common/u_Utils.h"
#include "common/u_wmadExcept.h"
#include "components/FMX_Accessible.h"
#include "components/FMX_Images.h"
#include "ui/TDialogSlot.h"

namespace {

// Execute sets this trace point twice before showing the dialog and deletes it after the dialog
// has closed.
const QString kTracePoint = QStringLiteral("wLVL_About");
const QString kOwnerText = QStringLiteral("Разработчик и правообладатель: Vexa");
const QString kVexaSiteURL = QStringLiteral("https://vexasoft.net/");
const QString kProgSiteText = QStringLiteral("Официальный сайт программы");
const QString kProgSiteURL = QStringLiteral("https://vexasoft.net/morvanetorrent/");
const QString kCopyrightsText = QStringLiteral("© 2016–2026 Vexa. Все права защищены.");
const QString kLogoResource = QStringLiteral(":/icons/logo.png");

// These are the panel's place on the client area; they are also used to size the dialog at the end
// of the constructor.
constexpr int kPanelLeft = 87;
constexpr int kPanelTop = 14;
constexpr int kPanelWidth = 361;
// The heights of the five lines in order; they sum to 98, which fits in the panel's 100.
constexpr int kLineHeights[] = {20, 19, 20, 19, 20};

// The one slot of this dialog kind. QPointer empties itself when the form is destroyed, and
// TDialogSlot empties it at the end of Execute; Current() reads it.
QPointer<TFAbout> FAbout;

QLabel* MakeLine(QWidget* aParent, const QString& aName, const QString& aText, bool aLink) {
  auto* label = new QLabel(aText, aParent);
  label->setObjectName(aName);
  // Plain text, so a URL line shows exactly as written and its text can be opened as is.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont font(QStringLiteral("Miriam"));
  font.setPixelSize(14);
  font.setBold(aLink);
  font.setUnderline(aLink);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, aLink ? QColor(0x7B, 0x68, 0xEE) : QColor(0x22, 0x8B, 0x22));
  label->setPalette(palette);
  // Only the links are bold, underlined and given the pointing cursor, and only they are passed to
  // MarkAccessibleLink.
  if (aLink) {
    label->setCursor(Qt::PointingHandCursor);
    // A link is reached with Tab and opened with Return or Space.
    label->setFocusPolicy(Qt::TabFocus);
    MarkAccessibleLink(label);
  }
  return label;
}

}  // namespace

TFAbout::TFAbout(QObject* aOwner) : TTorrMessageForm2(aOwner) {
  setWindowTitle(QStringLiteral("Информация о разработчиках"));

  FUi.Image1 = new QLabel(pnl_Client);
  FUi.Image1->setObjectName(QStringLiteral("Image1"));
  FUi.Image1->setGeometry(8, 17, 97, 97);
  FUi.Image1->setAlignment(Qt::AlignCenter);

  FUi.Panel3 = new TPanel(pnl_Client, QStringLiteral("Panel3"));
  FUi.Panel3->SetStyleLookup(QStringLiteral("labelstyle"));
  FUi.Panel3->setGeometry(kPanelLeft, kPanelTop, kPanelWidth, 100);

  FUi.LOwner = MakeLine(FUi.Panel3, QStringLiteral("LOwner"), kOwnerText, false);
  FUi.LVexaSite = MakeLine(FUi.Panel3, QStringLiteral("LVexaSite"), kVexaSiteURL, true);
  FUi.LProgSite = MakeLine(FUi.Panel3, QStringLiteral("LProgSite"), kProgSiteText, false);
  FUi.LProgSiteURL = MakeLine(FUi.Panel3, QStringLiteral("LProgSiteURL"), kProgSiteURL, true);
  FUi.LCopyrights = MakeLine(FUi.Panel3, QStringLiteral("LCopyrights"), kCopyrightsText, false);
  // Lines are stacked downward from the panel's top, so they start at 0, 20, 39, 59 and 78.
  int top = 0;
  QLabel* const lines[] = {FUi.LOwner, FUi.LVexaSite, FUi.LProgSite, FUi.LProgSiteURL, FUi.LCopyrights};
  for (int i = 0; i < 5; ++i) {
    lines[i]->setGeometry(0, top, kPanelWidth, kLineHeights[i]);
    top += kLineHeights[i];
  }
  // The filter is installed on the two links only; eventFilter turns their clicks and keys into
  // LinkClick.
  FUi.LVexaSite->installEventFilter(this);
  FUi.LProgSiteURL->installEventFilter(this);

  // img_MV only carries the style's logo to be taken over; it is hidden below.
  FUi.img_MV = new QLabel(pnl_Client);
  FUi.img_MV->setObjectName(QStringLiteral("img_MV"));
  FUi.img_MV->setGeometry(112, 6, 97, 97);
  FUi.img_MV->setPixmap(StylePixmap(kLogoResource));

  // FormCreate: the caption with the version, the logo taken over from FUi.img_MV.
  SetShownCaption(AboutCaption());
  FUi.img_MV->hide();
  const QPixmap logo = FUi.img_MV->pixmap();
  // A null pixmap means the logo could not be loaded; Image1 is then left empty.
  if (!logo.isNull()) {
    // Scaled in device pixels, so a dense screen keeps the detail of the 2x form.
    const qreal ratio = logo.devicePixelRatio();
    // With Image1 at 97x97 and a ratio of 2, the logo is fitted into 194x194 keeping its aspect;
    // setting the ratio back makes it 97x97 logical pixels.
    QPixmap fitted = logo.scaled(FUi.Image1->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    fitted.setDevicePixelRatio(ratio);
    FUi.Image1->setPixmap(fitted);
  }

  // The client area becomes 87+361+8 = 456 wide and 8+97+17 = 122 high.
  SetDialogClientSize(this, QSize(kPanelLeft + kPanelWidth + 8, 8 + 97 + 17));
}

QString TFAbout::AboutCaption() {
  // The executable's version takes the place of %1.
  return QStringLiteral("Morvane Torrent v%1").arg(GetExeFileVersion());
}

TFAbout* TFAbout::Current() {
  // Null while no about dialog is open.
  return FAbout.data();
}

bool TFAbout::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if ((aWatched == FUi.LVexaSite || aWatched == FUi.LProgSiteURL) &&
      aEvent->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton) {
    auto* link = static_cast<QLabel*>(aWatched);
    // The release opens the link only while the pointer is still inside the label, so dragging off
    // cancels it. Any left release on a link is consumed either way.
    if (link->rect().contains(static_cast<QMouseEvent*>(aEvent)->position().toPoint())) LinkClick(link);
    return true;
  }
  if ((aWatched == FUi.LVexaSite || aWatched == FUi.LProgSiteURL) && aEvent->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(aEvent);
    // Auto-repeat is ignored, so holding the key down opens the link once. Other keys fall through
    // to the base filter.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) &&
        !key->isAutoRepeat()) {
      LinkClick(static_cast<QLabel*>(aWatched));
      return true;
    }
  }
  return TTorrMessageForm2::eventFilter(aWatched, aEvent);
}

void TFAbout::LinkClick(QLabel* aLink) {
  // For both link lines the label's text is the address itself.
  OpenURL(aLink->text());
}

void TFAbout::Execute(QWidget* aMainForm, const std::function<void()>& aShowUp) {
  SetTracePoint(kTracePoint, QStringLiteral("b_About"));
  // aShowUp runs first, and only when a main form is given but hidden.
  if (aMainForm && !aMainForm->isVisible() && aShowUp) aShowUp();
  SetTracePoint(kTracePoint, QStringLiteral("b22_About"));
  if (RaiseOpenDialog(FAbout)) return;
  {
    TDialogSlot<TFAbout> form(FAbout, new TFAbout(aMainForm));
    form->ShowModal();
  }
  DeletePt(kTracePoint);
}
