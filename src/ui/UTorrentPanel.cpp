/*
 * Draws and drives one torrent row: a panel with a spinner, a progress bar, speed and size labels,
 * and buttons whose visible set depends on the download status. Bind attaches the panel to a
 * TPanelItem, whose row holds the status, figures and error text and whose model performs status
 * changes. ShowStatus switches the controls only on a change, and RefreshDatas then writes the
 * row's figures into them. Clicks arrive through the button slots and through an event filter that
 * forwards each press once to the owner's handler. The folder button and the seeding name link
 * open the torrent's files, and a lazily made TFilesPanel lists them.
 */
#include "ui/UTorrentPanel.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include "common/TracePoint.h"
#include "common/u_Utils.h"
#include "common/u_wmadExcept.h"
#include "components/FMX_PlainText.h"
#include "ui/UBitmapListAnimation.h"
#include "ui/UFilesPanel.h"

namespace {

const QString kWaitingText = QStringLiteral("Ожидает загрузки");
const QString kSeedingText = QStringLiteral("Раздается: ");
const QString kCheckingText = QStringLiteral("Проверка: ");
const QString kCompletedText = QStringLiteral("Загрузка завершена: ");
// Both speed labels fall back to this on every status change, until RefreshDatas writes real
// figures.
const QString kZeroSpeed = QStringLiteral("0 b/s");

// The waiting label's width when there is no error; an error stretches the label across the row.
constexpr int kWaitingWidth = 130;

constexpr int kInfoLeft = 10;
constexpr int kInfoTop = 10;
constexpr int kInfoHeight = 50;
// The files panel's left edge in panel coordinates; the files panel covers the rest of the panel's
// width.
constexpr int kFilesLeft = 200;

QLabel* MakeLabel(QWidget* aParent, const QString& aName, Qt::Alignment aAlign) {
  auto* l = new QLabel(aParent);
  l->setObjectName(aName);
  // Plain text, so a torrent name that looks like markup is shown as written.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(false);
  l->setAlignment(aAlign | Qt::AlignVCenter);
  return l;
}

QPushButton* MakeButton(QWidget* aParent, const QString& aName, const QString& aStyle, int aW, int aH) {
  auto* b = new QPushButton(aParent);
  b->setObjectName(aName);
  b->setProperty("styleLookup", aStyle);
  // No focus policy, so clicking a button does not take keyboard focus away.
  b->setFocusPolicy(Qt::NoFocus);
  b->setCursor(Qt::PointingHandCursor);
  b->resize(aW, aH);
  return b;
}

TPanel* MakeGlyph(QWidget* aParent, const QString& aName, const QString& aStyle) {
  auto* p = new TPanel(aParent, aName);
  p->SetStyleLookup(aStyle);
  p->resize(17, 17);
  return p;
}

// Re-applies the style sheet after a dynamic style property changed; a control not shown
// yet takes it when it is first polished.
void Repolish(QWidget* aControl) {
  if (!aControl->testAttribute(Qt::WA_WState_Polished)) return;
  aControl->style()->unpolish(aControl);
  aControl->style()->polish(aControl);
}

void SetStyleName(QWidget* aControl, const QString& aStyle) {
  if (aControl->property("styleLookup").toString() == aStyle) return;
  aControl->setProperty("styleLookup", aStyle);
  Repolish(aControl);
}

}  // namespace

// ---- the spinner image ----

TCheckImage::TCheckImage(QWidget* aParent) : QWidget(aParent) {
  setObjectName(QStringLiteral("PCheck"));
}

void TCheckImage::paintEvent(QPaintEvent*) {
  // Without an animation, eight dots are drawn with dot 0 the brightest; an AnimationCount below 1
  // is treated as 1.
  const int frames = Animation ? std::max(1, Animation->AnimationCount) : 8;
  const int frame = Animation ? Animation->Frame() : 0;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(width() / 2.0, height() / 2.0);
  // The dots sit 6 pixels inside half the smaller side, so the 45 by 45 spinner has a radius of
  // 16.5. Dot 0 is at the top, and the rest follow clockwise.
  const double r = std::min(width(), height()) / 2.0 - 6;
  for (int i = 0; i < frames; ++i) {
    const double angle = 2 * 3.14159265358979 * i / frames;
    // A dot's age is how many frames ago it was the lit one, and its opacity falls by 0.8 over a
    // full turn. With 8 frames at frame 3, dot 3 is opaque, dot 2 is at 0.9 and dot 4 (age 7) is
    // at 0.3.
    const int age = (frame - i + frames) % frames;
    QColor dot(0x48, 0x8C, 0x5E);
    dot.setAlphaF(1.0 - 0.8 * age / frames);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    p.drawEllipse(c + QPointF(r * std::sin(angle), -r * std::cos(angle)), 3.5, 3.5);
  }
}

// ---- the panel ----

TTorrentPanel::TTorrentPanel(QWidget* Owner, std::uint16_t ID, const TBitmapListAnimation* ani1,
                             TPanelMouseEvent aPanelMouseEvent)
    : TPanel(Owner), fID(ID), fPanelMouseEvent(std::move(aPanelMouseEvent)) {
  SetStyleLookup(QStringLiteral("panelstyle"));
  setObjectName(QStringLiteral("TorPanel_%1").arg(ID));
  // A panel starts as wide as its owner, or 600 pixels without one; LayoutControls places
  // everything from that width.
  resize(Owner ? Owner->width() : 600, kHeight);

  FUi.BDelete = MakeButton(this, QStringLiteral("BDelete"), QStringLiteral("delitembuttonstyle"), 10, 10);
  FUi.BDelete->setToolTip(QStringLiteral("Удалить"));
  FUi.BDelete->setAccessibleName(QStringLiteral("Удалить"));
  FUi.BStopResume =
      MakeButton(this, QStringLiteral("BStopResume"), QStringLiteral("pausebuttonstyle"), 45, 45);
  FUi.PCheck = new TCheckImage(this);
  FUi.PCheck->resize(45, 45);
  FUi.BLA = new TBitmapListAnimation(this);
  FUi.BLA->setObjectName(QStringLiteral("BLA"));
  // Settings from ani1, when given, are applied first, so the count, duration and looping set
  // after them are the ones that hold.
  if (ani1) FUi.BLA->AssignFrom(*ani1);
  FUi.BLA->AnimationCount = 8;
  FUi.BLA->Duration = 1.3;
  FUi.BLA->Loop = true;
  FUi.BLA->SetTarget(FUi.PCheck);
  // The spinner reads its current frame from this animation each time it paints.
  FUi.PCheck->Animation = FUi.BLA;

  FUi.InfoArea = new TPanel(this, QStringLiteral("InfoArea"));
  FUi.InfoArea->SetStyleLookup(QStringLiteral("labelstyle"));
  FUi.LPercent = MakeLabel(FUi.InfoArea, QStringLiteral("LPercent"), Qt::AlignRight);
  FUi.BFiles = MakeButton(FUi.InfoArea, QStringLiteral("BFiles"), QStringLiteral("buttonfilesstyle"), 16, 16);
  FUi.BFiles->setToolTip(QStringLiteral("Список файлов"));
  FUi.BFiles->setAccessibleName(QStringLiteral("Список файлов"));
  FUi.LFileName = MakeLabel(FUi.InfoArea, QStringLiteral("LFileName"), Qt::AlignLeft);
  FUi.PBDownload = new QProgressBar(FUi.InfoArea);
  FUi.PBDownload->setObjectName(QStringLiteral("PBDownload"));
  FUi.PBDownload->setTextVisible(false);
  FUi.PBDownload->setRange(0, 1000);  // never 0..0: Qt draws that as a busy bar
  FUi.PBDownload->setProperty("styleLookup", QStringLiteral("grayprogressbarstyle"));
  FUi.LCompletedAndTotal = MakeLabel(FUi.InfoArea, QStringLiteral("LCompletedAndTotal"), Qt::AlignLeft);
  FUi.LayUpload = MakeGlyph(FUi.InfoArea, QStringLiteral("LayUpload"), QStringLiteral("arrowtop"));
  FUi.LUpload = MakeLabel(FUi.InfoArea, QStringLiteral("LUpload"), Qt::AlignRight);
  FUi.LayDownload = MakeGlyph(FUi.InfoArea, QStringLiteral("LayDownload"), QStringLiteral("arrowbottom"));
  FUi.LDownload = MakeLabel(FUi.InfoArea, QStringLiteral("LDownload"), Qt::AlignRight);
  FUi.LWaiting = MakeLabel(FUi.InfoArea, QStringLiteral("LWaiting"), Qt::AlignRight);
  FUi.LWaiting->resize(kWaitingWidth, 17);
  FUi.LayUp2 = MakeGlyph(FUi.InfoArea, QStringLiteral("LayUp2"), QStringLiteral("arrowtop"));
  FUi.BFolder = MakeButton(this, QStringLiteral("BFolder"), QStringLiteral("openfolderbuttonstyle"), 13, 11);
  FUi.BFolder->setToolTip(QStringLiteral("Открыть папку"));
  FUi.BFolder->setAccessibleName(QStringLiteral("Открыть папку"));

  // Every child and the panel itself report to eventFilter, so a press anywhere in the row reaches
  // fPanelMouseEvent. A press that a child leaves unaccepted also reaches the panel, and SamePress
  // drops that second sighting.
  for (QWidget* w : std::initializer_list<QWidget*>{
           FUi.BDelete, FUi.BStopResume, FUi.InfoArea, FUi.LPercent, FUi.BFiles, FUi.LFileName,
           FUi.PBDownload, FUi.LCompletedAndTotal, FUi.LayUpload, FUi.LUpload, FUi.LayDownload, FUi.LDownload,
           FUi.LWaiting, FUi.LayUp2, FUi.BFolder})
    w->installEventFilter(this);
  installEventFilter(this);

  connect(FUi.BDelete, &QPushButton::clicked, this, &TTorrentPanel::DoBDeleteClick);
  connect(FUi.BStopResume, &QPushButton::clicked, this, &TTorrentPanel::DoBStopResumeClick);
  connect(FUi.BFolder, &QPushButton::clicked, this, &TTorrentPanel::DoBFolderClick);
  connect(FUi.BFiles, &QPushButton::clicked, this, &TTorrentPanel::DoBFilesClick);

  LayoutControls();
  // A fresh panel has no item, so this only switches on the checking controls.
  SetStatus(TDownloadStatus::dsCheck);
}

TTorrentPanel::~TTorrentPanel() = default;

// All positions hang off the panel width P, and the info area is W = P - 70 wide, starting at x
// 10. For P = 600, W is 530. The percentage sits at 485, the download speed at 330 with its arrow
// at 408, and the upload speed at 435 with its arrow at 513. The delete, start/stop and folder
// buttons sit at 580, 545 and 577.
void TTorrentPanel::LayoutControls() {
  const int P = width();
  const int W = std::max(0, P - 70);
  FUi.BDelete->move(P - 20, 3);
  FUi.BStopResume->move(P - 55, 12);
  FUi.PCheck->move(P - 55, 12);
  FUi.InfoArea->setGeometry(kInfoLeft, kInfoTop, W, kInfoHeight);
  FUi.LPercent->setGeometry(W - 45, 0, 45, 15);
  FUi.BFiles->move(0, 0);
  FUi.PBDownload->setGeometry(0, 21, W, 10);
  // The sizes get what is left before the 200 pixels kept for the speeds, capped at 205 and never
  // negative.
  FUi.LCompletedAndTotal->setGeometry(0, 33, std::min(205, std::max(0, W - 200)), 17);
  FUi.LayUpload->move(W - 17, 33);
  FUi.LUpload->setGeometry(W - 95, 33, 75, 17);
  FUi.LayDownload->move(W - 122, 33);
  FUi.LDownload->setGeometry(W - 200, 33, 75, 17);
  FUi.LayUp2->move(W - 17, 21);
  // A shown error is laid out again from its full text, kept in the tooltip, so it stretches to
  // the new width. The plain waiting label is only moved to stay right-aligned: with 5 pixels to
  // spare when paused, or with room for the arrow when seeding.
  if (fShownStatus == TDownloadStatus::dsPaused && FUi.LWaiting->property("error").toBool())
    ShowWaitingError(FUi.LWaiting->toolTip());
  else if (fShownStatus == TDownloadStatus::dsPaused)
    FUi.LWaiting->move(W - FUi.LWaiting->width() - 5, 21);
  else
    FUi.LWaiting->move(W - FUi.LWaiting->width() - FUi.LayUp2->width(), 21);
  FUi.BFolder->move(P - 23, 21);
  // Elides the name again for the new width.
  SetNameLink(fShownStatus == TDownloadStatus::dsUploading);
}

void TTorrentPanel::resizeEvent(QResizeEvent* aEvent) {
  TPanel::resizeEvent(aEvent);
  LayoutControls();
  PanelResize();
}

void TTorrentPanel::PanelResize() {
  if (fFilesPanel) fFilesPanel->setGeometry(kFilesLeft, 0, std::max(0, width() - kFilesLeft), height());
}

TFilesPanel* TTorrentPanel::FilesPanel() {
  // Made only on the first request, hidden and sized to the panel. The getter hands it the torrent
  // bound at the time of each call, not the one bound at creation.
  if (!fFilesPanel) {
    fFilesPanel = new TFilesPanel(this, [this] { return fTorrent; });
    fFilesPanel->hide();
    PanelResize();
  }
  return fFilesPanel;
}

void TTorrentPanel::paintEvent(QPaintEvent* aEvent) {
  TPanel::paintEvent(aEvent);
  // The ring is drawn after the background so it stays visible, inset by 1.5 so the 2-pixel pen
  // stays inside the rect.
  if (fKeyboardRing) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1E, 0x6F, 0xD9), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
  }
  PanelPainting();
}

void TTorrentPanel::SetKeyboardRing(bool aShown) {
  // No repaint when the ring's state does not change.
  if (fKeyboardRing == aShown) return;
  fKeyboardRing = aShown;
  update();
}

QString TTorrentPanel::SpokenState(const TTorrentRow& aItem) {
  using S = TDownloadStatus;
  // Until a tracker exists, or while the status is dsInit, only "Подготовка" is told.
  if (!aItem.tracker || aItem.status == S::dsInit) return QStringLiteral("Подготовка");
  const TPanelFigures& v = aItem.shown;
  const QString sizes = FormatSize(v.DownSize) + QStringLiteral(" из ") + FormatSize(v.TotalSize);
  QString percent;
  // The percentage is left out for an empty total instead of dividing by zero. Otherwise it has
  // one decimal in the default locale: 512 of 2048 gives "25.0%", or "25,0%" under a Russian
  // locale.
  if (v.TotalSize > 0) {
    const long double pct =
        static_cast<long double>(v.DownSize) / static_cast<long double>(v.TotalSize) * 100.0L;
    percent = QStringLiteral(", ") + QLocale().toString(static_cast<double>(pct), 'f', 1) + QLatin1Char('%');
  }
  switch (aItem.status) {
    case S::dsCheck:
      return kCheckingText + sizes + percent;
    case S::dsDownloading:
      return QStringLiteral("Загружается: ") + sizes + percent + QStringLiteral(", загрузка ") +
             FormatSpeed(v.DownSpeed) + QStringLiteral(", отдача ") + FormatSpeed(v.UpSpeed);
    case S::dsPaused:
      // The row's error text replaces the waiting text only when the figures flag an error and the
      // text is not empty.
      return (v.HasError && !aItem.errorText.isEmpty() ? aItem.errorText : kWaitingText) +
             QStringLiteral(": ") + sizes + percent;
    case S::dsUploading:
      return kCompletedText + FormatSize(v.TotalSize) + QStringLiteral(", раздается, отдача ") +
             FormatSpeed(v.UpSpeed);
    case S::dsInit:
      break;
  }
  return QString();
}

void TTorrentPanel::PanelPainting() {
  // Painting starts the spinner only when it is shown, enabled and idle, so the spinner starts
  // only once the panel is painted. The duration is reset before each start.
  if (FUi.PCheck->isVisible() && FUi.BLA->Enabled() && !FUi.BLA->Running()) {
    FUi.BLA->Duration = 1.3;
    FUi.BLA->Start();
  }
}

bool TTorrentPanel::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aEvent->type() == QEvent::MouseButtonPress && fPanelMouseEvent &&
      !SamePress(*static_cast<QMouseEvent*>(aEvent))) {
    // The handler accepts a press it has taken; the press then goes no further.
    const bool accepted = aEvent->isAccepted();
    // The flag is cleared so the handler's accept can be told apart from it, then restored so the
    // rest of Qt's delivery sees the event as it came.
    aEvent->ignore();
    fPanelMouseEvent(this, static_cast<QMouseEvent*>(aEvent));
    const bool taken = aEvent->isAccepted();
    aEvent->setAccepted(accepted);
    // A taken press stops here; otherwise the event goes on to TPanel::eventFilter and normal
    // delivery.
    if (taken) return true;
  } else if (aWatched == FUi.LFileName && aEvent->type() == QEvent::MouseButtonRelease &&
             fShownStatus == TDownloadStatus::dsUploading &&
             static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton) {
    // A left release on the name while seeding opens the torrent's place. At other times LFileName
    // lets mouse events through (see SetNameLink), so this branch is reached only through the
    // link.
    DoNameLinkClick();
    return true;
  }
  return TPanel::eventFilter(aWatched, aEvent);
}

bool TTorrentPanel::StartStopShown() const {
  // isVisibleTo(this) answers from the panel's own show state, so it holds even while the panel
  // itself is hidden.
  return FUi.BStopResume->isVisibleTo(this);
}

std::vector<QPushButton*> TTorrentPanel::ShownButtons() const {
  std::vector<QPushButton*> buttons;
  // The fixed order is start/stop, delete, files and folder, and the accessible item's children
  // follow it.
  for (QPushButton* b : {FUi.BStopResume, FUi.BDelete, FUi.BFiles, FUi.BFolder})
    if (b->isVisibleTo(this)) buttons.push_back(b);
  return buttons;
}

bool TTorrentPanel::SamePress(const QMouseEvent& aEvent) {
  // The same press seen again through a parent has the same timestamp and screen position. A new
  // press is recorded for the next comparison.
  if (aEvent.timestamp() == fLastPressStamp && aEvent.globalPosition() == fLastPressPos) return true;
  fLastPressStamp = aEvent.timestamp();
  fLastPressPos = aEvent.globalPosition();
  return false;
}

// The name takes the width of its text, never more than its room (W - 70: the percentage
// stays readable); a longer name ends in "…" and shows whole as a tip. Only a seeding
// panel's name is a link (blue, underlined, clickable).
void TTorrentPanel::SetNameLink(bool aLink) {
  // An unset property counts as a change, so the first call sets the font, cursor and mouse
  // handling even for a plain name.
  if (FUi.LFileName->property("link").toBool() != aLink || !FUi.LFileName->property("link").isValid()) {
    FUi.LFileName->setProperty("link", aLink);
    QFont f = FUi.LFileName->font();
    f.setUnderline(aLink);
    FUi.LFileName->setFont(f);
    // A plain name lets mouse events through to the panel; only a link handles them itself.
    FUi.LFileName->setAttribute(Qt::WA_TransparentForMouseEvents, !aLink);
    FUi.LFileName->setCursor(aLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    Repolish(FUi.LFileName);
  }
  const QString full = FUi.LFileName->property("fullName").toString();
  // The room is the info area less 70, so with W = 530 a name gets up to 460 pixels. Its width is
  // the elided text's advance plus 2, never more than that room.
  const int room = std::max(0, FUi.InfoArea->width() - 70);
  const QFontMetrics fm(FUi.LFileName->font());
  const QString shown = fm.elidedText(full, Qt::ElideRight, room);
  if (FUi.LFileName->text() != shown) FUi.LFileName->setText(shown);
  FUi.LFileName->setGeometry(20, 0, std::min(room, fm.horizontalAdvance(shown) + 2), 15);
}

// The error of a paused-looking panel takes the waiting label's row whole, in red, cut with
// "…" and whole in the tip; an empty text brings "Ожидает загрузки" back.
void TTorrentPanel::ShowWaitingError(const QString& aText) {
  const bool error = !aText.isEmpty();
  // Repolished only when the error flag flips, so the red style follows the property.
  if (FUi.LWaiting->property("error").toBool() != error) {
    FUi.LWaiting->setProperty("error", error);
    Repolish(FUi.LWaiting);
  }
  if (!error) {
    // Already in the waiting state, so there is nothing to undo.
    if (FUi.LWaiting->toolTip().isEmpty()) return;
    FUi.LWaiting->setToolTip(QString());
    FUi.LWaiting->setText(kWaitingText);
    FUi.LWaiting->setGeometry(FUi.InfoArea->width() - kWaitingWidth - 5, 21, kWaitingWidth, 17);
    return;
  }
  // An error spans the info area from x 0, less 5 pixels: with W = 530 the label is 525 wide.
  const int width = std::max(0, FUi.InfoArea->width() - 5);
  const QString shown = QFontMetrics(FUi.LWaiting->font()).elidedText(aText, Qt::ElideRight, width);
  if (FUi.LWaiting->toolTip() != aText) FUi.LWaiting->setToolTip(aText);
  if (FUi.LWaiting->text() != shown) FUi.LWaiting->setText(shown);
  if (FUi.LWaiting->width() != width) FUi.LWaiting->setGeometry(0, 21, width, 17);
}

void TTorrentPanel::SetStatus(TDownloadStatus Value) {
  if (!fItem) {
    ShowStatus(Value);  // a blank panel has no torrent to set it for
    return;
  }
  // The model decides the row's status, and the panel shows what the row holds afterwards, which
  // may differ from Value.
  fItem->model->SetStatus(*fItem->row, Value);
  ShowStatus(fItem->row->status);
}

void TTorrentPanel::ShowRow() {
  // An unbound panel has no row to show.
  if (!fItem) return;
  ShowStatus(fItem->row->status);
  RefreshDatas();
}

void TTorrentPanel::Bind(TPanelItem* aItem) {
  // Panels are reused for other items; binding the same item again keeps everything as it is.
  if (fItem == aItem) return;
  // The old item is released only if it still points to this panel, so an item already taken by
  // another panel keeps that panel.
  if (fItem && fItem->panel == this) fItem->panel = nullptr;
  fItem = aItem;
  fTorrent = aItem ? aItem->row->tracker : nullptr;
  // A file list belongs to its torrent: the next one gets a fresh list when it asks.
  if (fFilesPanel) {
    fFilesPanel->hide();
    // deleteLater defers the deletion to the event loop. fFilesPanel is cleared at once, so
    // FilesPanel makes a new one.
    fFilesPanel->deleteLater();
    fFilesPanel = nullptr;
  }
  if (!aItem) {
    // An unbound panel stops its spinner.
    FUi.BLA->SetEnabled(false);
    FUi.BLA->Stop();
    return;
  }
  aItem->panel = this;
  // What the torrent's percentage was, not the last torrent's.
  if (FUi.LPercent->text() != aItem->percent) FUi.LPercent->setText(aItem->percent);
  ShowStatus(aItem->row->status);
  FUi.BLA->SetEnabled(fShownStatus == TDownloadStatus::dsCheck);
  RefreshDatas();
}

void TTorrentPanel::ShowStatus(TDownloadStatus Value) {
  // The same status changes nothing, so repeated refreshes leave the labels and visibility as they
  // are.
  if (Value == fShownStatus) return;
  FUi.LDownload->setText(kZeroSpeed);
  FUi.LUpload->setText(kZeroSpeed);
  const int W = FUi.InfoArea->width();
  using S = TDownloadStatus;
  // dsInit keeps the controls as they were; only the recorded status and the plain name style
  // change.
  if (Value != S::dsInit) {
    // Any leftover error is cleared first; RefreshDatas gives a paused row its error back.
    ShowWaitingError(QString());
    const bool check = Value == S::dsCheck, down = Value == S::dsDownloading, paused = Value == S::dsPaused,
               up = Value == S::dsUploading;
    if (paused) {
      FUi.LWaiting->setText(kWaitingText);
      FUi.LWaiting->move(W - FUi.LWaiting->width() - 5, 21);
    } else if (up) {
      FUi.LWaiting->move(W - FUi.LWaiting->width() - FUi.LayUp2->width(), 21);
      FUi.LWaiting->setText(kSeedingText + kZeroSpeed);
    }
    FUi.LWaiting->setVisible(paused || up);
    // The bar is gray while checking and uses the download style while downloading.
    if (check) SetStyleName(FUi.PBDownload, QStringLiteral("grayprogressbarstyle"));
    if (down) SetStyleName(FUi.PBDownload, QStringLiteral("progressbarstyle"));
    FUi.PBDownload->setVisible(check || down);
    FUi.LPercent->setVisible(check || down);
    for (QWidget* w : {static_cast<QWidget*>(FUi.LUpload), static_cast<QWidget*>(FUi.LDownload),
                       static_cast<QWidget*>(FUi.LayDownload), static_cast<QWidget*>(FUi.LayUpload)})
      w->setVisible(down);
    FUi.LayUp2->setVisible(up);
    if (down) SetStyleName(FUi.BStopResume, QStringLiteral("pausebuttonstyle"));
    if (paused) SetStyleName(FUi.BStopResume, QStringLiteral("playbuttonstyle"));
    FUi.BStopResume->setToolTip(paused ? QStringLiteral("Возобновить") : QStringLiteral("Остановить"));
    // The tooltip says "Возобновить", but the accessible name uses "Запустить", the same word as
    // the list item's start action.
    FUi.BStopResume->setAccessibleName(paused ? QStringLiteral("Запустить") : QStringLiteral("Остановить"));
    // Start/stop shows only while downloading or paused. The spinner, at the same spot, takes its
    // place while checking.
    FUi.BStopResume->setVisible(down || paused);
    FUi.PCheck->setVisible(check);
    FUi.BLA->SetEnabled(check);
    FUi.BFolder->setVisible(up);
    FUi.BFiles->setVisible(true);
  }
  fShownStatus = Value;
  SetNameLink(Value == S::dsUploading);
}

void TTorrentPanel::CheckStatus() {
  if (!fItem) return;
  // The model re-checks the row, and the panel follows the row's resulting status.
  fItem->model->CheckStatus(*fItem->row);
  ShowStatus(fItem->row->status);
}

// A total of 0 leaves the percentage as it was (the torrent's own, see Bind).
void TTorrentPanel::SetPercent(std::uint64_t aDown, std::uint64_t aTotal) {
  // For example, 1 of 3 gives "33.3%". The text is also stored in the item, so Bind can restore it
  // whichever panel is bound to that item next.
  if (aTotal == 0) return;
  const long double pct = static_cast<long double>(aDown) / static_cast<long double>(aTotal) * 100.0L;
  const QString text = QLocale().toString(static_cast<double>(pct), 'f', 1) + QLatin1Char('%');
  if (fItem) fItem->percent = text;
  if (FUi.LPercent->text() != text) FUi.LPercent->setText(text);
}

// The bar counts in thousandths of the total, so sizes beyond the int range fit. An empty
// total shows an empty bar (a 0..0 range would be Qt's animated busy bar).
void TTorrentPanel::SetBar(std::uint64_t aDown, std::uint64_t aTotal, const QString&) {
  // For example, 2,500,000,000 of 5,000,000,000 bytes gives 500, and more downloaded than the
  // total stays at 1000.
  const int value =
      aTotal == 0 ? 0 : static_cast<int>(std::min<long double>(1000.0L, 1000.0L * aDown / aTotal));
  if (FUi.PBDownload->value() != value) FUi.PBDownload->setValue(value);
}

// Paints what the row holds: the figures of the refresh that last reported the torrent.
void TTorrentPanel::RefreshDatas() {
  using S = TDownloadStatus;
  // Needs both an item and its torrent; a row still in dsInit shows nothing.
  if (!fItem || !fTorrent) return;
  const TTorrentRow& row = *fItem->row;
  const S status = row.status;
  if (status == S::dsInit) return;
  // The status is shown first, so the controls written below are the ones visible for it.
  ShowStatus(status);
  const TPanelFigures& v = row.shown;
  const QString name = fTorrent->Name();
  // The name work runs only when the name changed. The full name is kept in a property for
  // elision, the tooltip gets it through PlainToolTip, and the link style is applied again.
  if (FUi.LFileName->property("fullName").toString() != name) {
    FUi.LFileName->setProperty("fullName", name);  // the tool tip holds it escaped
    FUi.LFileName->setToolTip(PlainToolTip(name));
    SetNameLink(status == S::dsUploading);
  }
  const QString sizes = FormatSize(v.DownSize) + QStringLiteral(" / ") + FormatSize(v.TotalSize);
  switch (status) {
    case S::dsCheck:
      SetBar(v.DownSize, v.TotalSize, QString());
      SetPercent(v.DownSize, v.TotalSize);
      FUi.LCompletedAndTotal->setText(kCheckingText + sizes);
      break;
    case S::dsDownloading:
      FUi.LDownload->setText(FormatSpeed(v.DownSpeed));
      FUi.LUpload->setText(FormatSpeed(v.UpSpeed));
      SetBar(v.DownSize, v.TotalSize, QString());
      SetPercent(v.DownSize, v.TotalSize);
      FUi.LCompletedAndTotal->setText(sizes);
      break;
    case S::dsPaused:
      // The error shows only while the figures flag one; otherwise the waiting text comes back.
      ShowWaitingError(v.HasError ? row.errorText : QString());
      FUi.LCompletedAndTotal->setText(sizes);
      break;
    case S::dsUploading:
      // Seeding shows the upload speed in the waiting label and the total size as completed.
      FUi.LWaiting->setText(kSeedingText + FormatSpeed(v.UpSpeed));
      FUi.LCompletedAndTotal->setText(kCompletedText + FormatSize(v.TotalSize));
      break;
    case S::dsInit:
      break;
  }
}

void TTorrentPanel::DoBStopResumeClick() {
  using S = TDownloadStatus;
  // The action follows the shown status: a paused torrent is resumed, and any other is paused.
  const TStartStop action = DownloadStatus() == S::dsPaused ? TStartStop::Resume : TStartStop::Pause;
  // A handler that returns false cancels the click before anything changes.
  if (FOnStartStop && !FOnStartStop(this, this, action)) return;
  if (!fTorrent) return;
  // A bound panel goes through its model; an unbound panel with a torrent calls the torrent
  // directly.
  if (fItem) {
    // The model pauses or resumes it and sets the row's state; the list paints the panel.
    if (action == TStartStop::Resume)
      fItem->model->ResumeOne(*fItem->row);
    else
      fItem->model->PauseOne(*fItem->row);
    ShowStatus(fItem->row->status);
    // Only a resume repaints the figures; a pause keeps the last ones on screen.
    if (action == TStartStop::Resume) RefreshDatas();
    return;
  }
  if (DownloadStatus() == S::dsPaused) {
    fTorrent->ResumeTorrent();
    // A resumed torrent that is already complete becomes seeding, not downloading.
    SetStatus(fTorrent->IsCompleted() ? S::dsUploading : S::dsDownloading);
    RefreshDatas();
  } else {
    fTorrent->PauseTorrent();
    SetStatus(S::dsPaused);
  }
}

void TTorrentPanel::DoBDeleteClick() {
  // Deletion is left to whoever receives DeleteClicked; the panel does nothing else.
  emit DeleteClicked(this);
}

// Descends while every file path starts with the same folder name. For folder "/d/" with files
// "T/a.txt" and "T/sub/b.txt", the folder becomes "/d". The first pass finds only "T" and goes
// down to "/d/T". The second pass finds "a.txt" and "sub" and stops, giving the common folder
// "/d/T" with the names a.txt and sub.
void TTorrentPanel::CommonFolder(const QString& aFolder, const QStringList& aFiles, QString& aCommon,
                                 QStringList& aNames) {
  QString folder = aFolder;
  while (folder.endsWith(QLatin1Char('/')) && folder.size() > 1) folder.chop(1);
  QStringList paths = aFiles;
  for (;;) {
    QStringList names;
    bool shortened = false;
    for (QString& p : paths) {
      const int slash = p.indexOf(QLatin1Char('/'));
      QString name = p;
      if (slash >= 0) {
        name = p.left(slash);
        p = p.mid(slash + 1);
        shortened = true;
      }
      // Names are compared without case, and the first spelling is kept, so "T/x" and "t/y" count
      // as one folder.
      if (!names.contains(name, Qt::CaseInsensitive)) names << name;
    }
    // One name and something left to descend into: go one folder down. A list whose paths
    // are all the same file ends here instead of looping.
    if (names.size() == 1 && shortened) {
      folder += QLatin1Char('/') + names.first();
      continue;
    }
    aCommon = folder;
    aNames = names;
    return;
  }
}

void TTorrentPanel::OpenTorrentPlace(bool aNameLink) {
  if (!fTorrent) return;
  const QString folder = fTorrent->PathToFile();
  const QStringList files = fTorrent->ListOfFiles();
  // With no files or no folder, nothing is opened.
  if (files.isEmpty() || folder.isEmpty()) return;
  if (files.size() == 1) {
    QString full;
    // A single file is opened or shown only when ResolveInsideFolder accepts it.
    if (!ResolveInsideFolder(folder, files.first(), &full)) return;
    if (aNameLink) {
      ShellOpen(full);
    } else {
      const int slash = full.lastIndexOf(QLatin1Char('/'));
      // The folder button passes the file's folder and its bare name to ShowFilesInExplorer.
      ShowFilesInExplorer(full.left(slash), {full.mid(slash + 1)});
    }
    return;
  }
  QString common;
  QStringList names;
  CommonFolder(folder, files, common, names);
  QString inside;
  // Takes the common folder relative to the download folder. With folder "/d" and common folder
  // "/d/T/sub", mid gives "/T/sub" and section gives "T/sub", which must pass ResolveInsideFolder
  // before anything is shown. When the common folder equals the download folder, the check is
  // skipped.
  const QString relative = common.mid(folder.size()).section(QLatin1Char('/'), 1);
  if (!relative.isEmpty() && !ResolveInsideFolder(folder, relative, &inside)) return;
  ShowFilesInExplorer(common, names);
}

void TTorrentPanel::DoBFolderClick() {
  OpenTorrentPlace(false);
}

void TTorrentPanel::DoNameLinkClick() {
  OpenTorrentPlace(true);
}

void TTorrentPanel::DoBFilesClick() {
  TFilesPanel* files = FilesPanel();
  // Acts as a toggle: a hidden list is shown and then filled, and a shown one is hidden.
  if (files->isHidden()) {
    files->ShowPanel();
    files->FillPanel();
  } else {
    files->hide();
  }
}

QString TTorrentPanel::GetTorrentName() const {
  if (!fTorrent) return QString();
  const TMyTorrent info = fTorrent->TorrentInfo();
  // The name comes from TorrentInfo through RecordText, not from the Name() that RefreshDatas
  // shows.
  return RecordText(info.Name);
}
