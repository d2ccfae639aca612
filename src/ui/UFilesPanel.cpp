#include "ui/UFilesPanel.h"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include "common/u_Utils.h"
#include "components/FMX_PlainText.h"
#include "ui/fm_TorrMessage.h"

namespace UPanelCollection {

TTorrentFile::TTorrentFile(const TTorrentTrackerPtr& TorrentTracker, QWidget* aParent, int anIndex)
    : fTorrent(TorrentTracker), fFileIndex(anIndex) {
  fCheckBox = new QCheckBox(aParent);
  fCheckBox->setObjectName(QStringLiteral("FileRow_%1").arg(anIndex));
  fCheckBox->installEventFilter(this);  // the resize at showing already shortens the caption
  fCheckBox->setGeometry(0, kRowHeight * anIndex, aParent->width(), kRowHeight);
  const TMyFile info = fTorrent->GetFileInfo(static_cast<std::uint32_t>(anIndex));
  // Set before the handler is attached: filling the list never switches a file.
  fCheckBox->setChecked(fTorrent->GetFileLaunched(anIndex));
  fCaption = RecordPath(info.path) + QStringLiteral(" (") + FormatSize(info.Downloaded) + QLatin1Char('/') +
             FormatSize(info.size) + QLatin1Char(')');
  fCheckBox->setText(NoMnemonic(fCaption));
  fCheckBox->setToolTip(PlainToolTip(fCaption));
  fCheckBox->show();
  QObject::connect(fCheckBox, &QCheckBox::toggled, this, &TTorrentFile::CheckBoxChange);
}

TTorrentFile::~TTorrentFile() {
  delete fCheckBox;
}

bool TTorrentFile::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == fCheckBox && aEvent->type() == QEvent::Resize && !fCaption.isEmpty()) CheckBoxResize();
  return QObject::eventFilter(aWatched, aEvent);
}

void TTorrentFile::CheckBoxChange(bool aChecked) {
  fTorrent->SetFileLaunch(fFileIndex, aChecked);
}

void TTorrentFile::CheckBoxResize() {
  fCheckBox->setText(NoMnemonic(
      ShortenText(fCaption, fCheckBox->font(), QStringLiteral("<...>"), fCheckBox->width() - 20, 0, 10, 20)));
}

}  // namespace UPanelCollection

using UPanelCollection::TTorrentFile;

TFilesPanel::TFilesPanel(QWidget* Owner, TTorrentSource aTorrent)
    : TPanel(Owner, QStringLiteral("FilesPanel")), fParentPanel(Owner), fTorrent(std::move(aTorrent)) {
  SetStyleLookup(QStringLiteral("filespanelstyle"));
  fFilesScrollBar = new QScrollBar(Qt::Vertical, this);
  fFilesScrollBar->setObjectName(QStringLiteral("fFilesScrollBar"));
  fFilesScrollBar->hide();
  connect(fFilesScrollBar, &QScrollBar::valueChanged, this, &TFilesPanel::ScrollBarChange);
  fFilesContent = new QWidget(this);
  fFilesContent->setObjectName(QStringLiteral("fFilesContent"));
  fFilesContent->installEventFilter(this);
  LayoutContent();
}

TFilesPanel::~TFilesPanel() {
  fFileList.clear();
}

// The scroll bar (15 wide, 1 from the right and the bottom) at the right; the content takes
// the rest of the width and keeps its own height and top.
void TFilesPanel::LayoutContent() {
  const int barWidth = fFilesScrollBar->isVisible() ? 15 : 0;
  fFilesScrollBar->setGeometry(width() - 16, 0, 15, std::max(0, height() - 1));
  fFilesContent->setGeometry(0, fFilesContent->y(), std::max(0, width() - 1 - barWidth),
                             fFilesContent->height());
}

void TFilesPanel::resizeEvent(QResizeEvent* aEvent) {
  TPanel::resizeEvent(aEvent);
  LayoutContent();
  ContentResize();
}

void TFilesPanel::ShowPanel() {
  setGeometry(200, 0, std::max(0, fParentPanel->width() - 200), fParentPanel->height());
  show();
  raise();
}

void TFilesPanel::FillPanel() {
  ClearFiles();
  ensurePolished();
  const TTorrentTrackerPtr torrent = fTorrent ? fTorrent() : nullptr;
  if (!torrent) return;
  const int count = static_cast<int>(torrent->ListOfFiles().size());
  for (int i = 0; i < count; ++i) AddFile(i);
}

void TFilesPanel::AddFile(int Index) {
  auto row = std::make_unique<TTorrentFile>(fTorrent(), fFilesContent, Index);
  row->fCheckBox->setFixedWidth(fFilesContent->width());
  fFileList.insert(fFileList.begin() + std::min<size_t>(static_cast<size_t>(Index), fFileList.size()),
                   std::move(row));
  fFilesContent->resize(fFilesContent->width(), TTorrentFile::kRowHeight * RowCount());
}

void TFilesPanel::ClearFiles() {
  fFileList.clear();
  fFilesContent->resize(fFilesContent->width(), 0);
  fFilesContent->move(fFilesContent->x(), 0);
  fFilesScrollBar->setValue(0);
}

void TFilesPanel::ContentResize() {
  const bool show = fFilesContent->height() > height();
  if (show) {
    fFilesScrollBar->setMaximum(std::max(0, fFilesContent->height() - height()));
    fFilesScrollBar->setPageStep(height());
  }
  if (fFilesScrollBar->isVisible() != show) {
    fFilesScrollBar->setVisible(show);
    LayoutContent();
  }
}

void TFilesPanel::ScrollBarChange(int aValue) {
  fFilesContent->move(fFilesContent->x(), -aValue);
}

bool TFilesPanel::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == fFilesContent) {
    if (aEvent->type() == QEvent::Resize) {
      ContentResize();
      for (auto& row : fFileList) row->fCheckBox->setFixedWidth(fFilesContent->width());
    } else if (aEvent->type() == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(aEvent);
      fFilesScrollBar->setValue(fFilesScrollBar->value() - wheel->angleDelta().y());
      return true;
    }
  }
  return TPanel::eventFilter(aWatched, aEvent);
}
