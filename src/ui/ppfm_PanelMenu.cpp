#include "ui/ppfm_PanelMenu.h"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QToolButton>

#include "components/FMX_Controls.h"
#include "components/FMX_Screen.h"
#include "ui/UTorrentPanel.h"

namespace {

const QString kDelete = QStringLiteral("Удалить");
const QString kLaunch = QStringLiteral("Выполнить файл");
const QString kOpenFolder = QStringLiteral("Открыть папку");
const QString kStop = QStringLiteral("Остановить");
const QString kResume = QStringLiteral("Возобновить");
const QString kFiles = QStringLiteral("Список файлов");
const QString kPriority = QStringLiteral("Приоритет повышен");

constexpr int kListLeft = 15;
constexpr int kListMargin = 2;
constexpr int kBoxHeight = 19;
constexpr int kBottomPad = 8;
// A torrent with this many files or more offers no file list in the menu.
constexpr std::uint32_t kFilesInMenu = 20;

}  // namespace

TFormPPMenu::TFormPPMenu(QWidget* aOwner)
    : QWidget(aOwner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("FormPPMenu"));
  setAccessibleName(QStringLiteral("Меню торрента"));
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  resize(kDesignWidth, kDesignHeight);

  FUi.Rectangle1 = new TRectangle(this, QStringLiteral("Rectangle1"));
  FUi.Rectangle1->Fill = QColor(0xFF, 0xFF, 0xFF);
  FUi.Rectangle1->Stroke = QColor(0x80, 0x80, 0x80);
  FUi.Rectangle1->XRadius = FUi.Rectangle1->YRadius = 0;

  FUi.ListBox1 = new QListWidget(this);
  FUi.ListBox1->setObjectName(QStringLiteral("ListBox1"));
  FUi.ListBox1->setAccessibleName(QStringLiteral("Команды торрента"));
  FUi.ListBox1->setFrameShape(QFrame::NoFrame);
  FUi.ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FUi.ListBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FUi.ListBox1->setUniformItemSizes(true);
  FUi.ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  FUi.ListBox1->setAttribute(Qt::WA_MacShowFocusRect, false);
  FUi.ListBox1->viewport()->installEventFilter(this);
  FUi.ListBox1->installEventFilter(this);
  // Items as laid out at design time, removed at creation.
  FUi.ListBox1->addItems({kDelete, kOpenFolder});

  FUi.spbtnClose = new QToolButton(this);
  FUi.spbtnClose->setObjectName(QStringLiteral("spbtnClose"));
  FUi.spbtnClose->setText(QStringLiteral("x"));
  FUi.spbtnClose->setAutoRaise(true);
  FUi.spbtnClose->setFocusPolicy(Qt::NoFocus);
  FUi.spbtnClose->setAccessibleName(QStringLiteral("Закрыть"));
  connect(FUi.spbtnClose, &QToolButton::clicked, this, &TFormPPMenu::spbtnCloseClick);

  FUi.chk1 = new QCheckBox(kPriority, this);
  FUi.chk1->setObjectName(QStringLiteral("chk1"));
  // Reached with Tab from the commands; Space ticks it.
  FUi.chk1->setFocusPolicy(Qt::TabFocus);
  // Only a change by the user acts on the torrent; setting the box from the torrent does not.
  connect(FUi.chk1, &QCheckBox::clicked, this, &TFormPPMenu::chk1Change);

  FormCreate();
  LayoutControls();
}

void TFormPPMenu::FormCreate() {
  FUi.ListBox1->clear();
}

TTorrentPanel* TFormPPMenu::CurrentPanel() const {
  TTorrentPanel* panel = currTrPanel.data();
  // The list lends its panels to the torrents in view, and a deleted torrent leaves its
  // panel at once (the panel of one made on its own is freed a moment later): the panel must
  // still show the torrent the menu was opened for.
  const TTorrentTrackerPtr torrent = currTracker.lock();
  return panel && torrent && panel->TorrentTracker() == torrent ? panel : nullptr;
}

void TFormPPMenu::ShowAndSetToPoint(const TPPFRecord& aRec) {
  move(RoundEven(aRec.pPos.x()), RoundEven(aRec.pPos.y()));
  show();
  raise();
  activateWindow();
  currTrPanel = aRec.pTrPanel;
  currTracker = aRec.pTrPanel ? aRec.pTrPanel->TorrentTracker() : nullptr;
  Fill();
}

void TFormPPMenu::AddItem(const QString& aText, void (TTorrentPanel::*aHandler)()) {
  auto* item = new QListWidgetItem(aText, FUi.ListBox1);
  item->setSizeHint(QSize(0, kItemHeight));
  ListEvents[static_cast<std::size_t>(FUi.ListBox1->count() - 1)] = aHandler;
}

void TFormPPMenu::Fill() {
  FUi.ListBox1->clear();
  ListEvents.fill(nullptr);
  TTorrentPanel* panel = CurrentPanel();
  // What the menu offers comes from the torrent's row in the model: its state, its number of
  // files and the priority of its chosen files.
  const TPanelItem* item = panel ? panel->Item() : nullptr;
  using S = TDownloadStatus;
  const S state = panel ? panel->DownloadStatus() : S::dsInit;

  AddItem(kDelete, &TTorrentPanel::DoBDeleteClick);
  if (state == S::dsUploading) AddItem(kLaunch, &TTorrentPanel::DoNameLinkClick);
  if (state == S::dsDownloading || state == S::dsPaused || state == S::dsUploading)
    AddItem(kOpenFolder, &TTorrentPanel::DoBFolderClick);
  if (state == S::dsDownloading) AddItem(kStop, &TTorrentPanel::DoBStopResumeClick);
  if (state == S::dsPaused) AddItem(kResume, &TTorrentPanel::DoBStopResumeClick);
  if (item && item->model->FileCount(*item->row) < kFilesInMenu)
    AddItem(kFiles, &TTorrentPanel::DoBFilesClick);

  const int priority = item ? item->model->ChosenPriority(*item->row) : -1;
  FUi.chk1->setChecked(priority == 2);
  FUi.chk1->setEnabled(priority >= 0 && priority <= 2);
  FUi.chk1->setVisible(state != S::dsUploading);

  const int boxHeight = FUi.chk1->isVisibleTo(this) ? kBoxHeight : 0;
  // Wide enough for the box's caption and the longest item in the user's font.
  int needed = FUi.chk1->isVisibleTo(this) ? FUi.chk1->sizeHint().width() + 4 + 3 : 0;
  for (int i = 0; i < FUi.ListBox1->count(); ++i)
    needed = std::max(
        needed,
        kListLeft + FUi.ListBox1->fontMetrics().horizontalAdvance(FUi.ListBox1->item(i)->text()) + 12);
  resize(std::max(kDesignWidth, needed),
         FUi.ListBox1->count() * (kItemHeight + 1) + kListMargin + boxHeight + kBottomPad);
  LayoutControls();

  FUi.ListBox1->setFocus(Qt::OtherFocusReason);
  FUi.ListBox1->setCurrentRow(0);
}

void TFormPPMenu::HideForm() {
  hide();
}

void TFormPPMenu::FormDeactivate() {
  HideForm();
}

void TFormPPMenu::spbtnCloseClick() {
  HideForm();
}

void TFormPPMenu::ListBox1MouseUp(const QPoint& aPos) {
  QListWidgetItem* item = FUi.ListBox1->currentItem();
  if (!item || !item->isSelected()) item = FUi.ListBox1->itemAt(aPos);
  if (item) RunItem(FUi.ListBox1->row(item));
}

void TFormPPMenu::RunItem(int aRow) {
  if (aRow < 0 || aRow >= static_cast<int>(ListEvents.size())) return;
  const auto handler = ListEvents[static_cast<std::size_t>(aRow)];
  TTorrentPanel* panel = CurrentPanel();
  if (!panel || !handler) return;
  // The delete question that follows takes the focus, which closes the menu in any case.
  if (handler == &TTorrentPanel::DoBDeleteClick) HideForm();
  (panel->*handler)();
  // The command may have changed the panel's state or taken the panel away.
  if (!CurrentPanel()) {
    HideForm();
  } else if (isVisible()) {
    Fill();
    // The keyboard stays on the row it ran.
    FUi.ListBox1->setCurrentRow(std::min(aRow, FUi.ListBox1->count() - 1));
  }
}

void TFormPPMenu::chk1Change(bool aChecked) {
  TTorrentPanel* panel = CurrentPanel();
  const TPanelItem* item = panel ? panel->Item() : nullptr;
  if (!item || !panel->TorrentTracker()) return;
  item->model->SetPriority(*item->row, aChecked ? 2 : 1);
}

bool TFormPPMenu::event(QEvent* aEvent) {
  if (aEvent->type() == QEvent::WindowDeactivate && isVisible()) FormDeactivate();
  if (aEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_Escape) {
    HideForm();
    return true;
  }
  return QWidget::event(aEvent);
}

bool TFormPPMenu::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == FUi.ListBox1->viewport() && aEvent->type() == QEvent::MouseButtonRelease) {
    ListBox1MouseUp(static_cast<QMouseEvent*>(aEvent)->position().toPoint());
    return true;
  }
  if (aWatched == FUi.ListBox1 && aEvent->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(aEvent)->key();
    if (key == Qt::Key_Escape) {
      HideForm();
      return true;
    }
    // Return, Enter or Space runs the chosen command, as a click on it would.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      if (!static_cast<QKeyEvent*>(aEvent)->isAutoRepeat()) RunItem(FUi.ListBox1->currentRow());
      return true;
    }
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

void TFormPPMenu::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  LayoutControls();
}

void TFormPPMenu::LayoutControls() {
  const int w = width();
  const int h = height();
  FUi.Rectangle1->setGeometry(rect());
  FUi.Rectangle1->lower();
  const bool box = FUi.chk1->isVisibleTo(this);
  const int boxTop = h - 2 - kBoxHeight;
  FUi.chk1->setGeometry(4, boxTop, std::max(0, w - 4 - 3), kBoxHeight);
  const int listBottom = box ? boxTop : h - kListMargin;
  FUi.ListBox1->setGeometry(kListLeft, kListMargin, std::max(0, w - kListLeft - kListMargin),
                            std::max(0, listBottom - kListMargin - kListMargin));
  FUi.spbtnClose->setGeometry(0, 0, 15, 14);
  FUi.spbtnClose->raise();
}
