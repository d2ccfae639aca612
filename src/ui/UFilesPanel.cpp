#include "ui/UFilesPanel.h"

#include <algorithm>
#include <vector>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>

#include "common/TQueuedHandBack.h"
#include "common/u_Utils.h"

namespace {

// Rows of 22 pixels; a scroll bar 15 wide whose arrows scroll a pixel, and a wheel notch
// scrolls 120 pixels.
constexpr TFileList::TLook kFilesLook{22, 1, 120, 15};

}  // namespace

TFilesPanel::TFilesPanel(QWidget* Owner, TTorrentSource aTorrent)
    : TPanel(Owner, QStringLiteral("FilesPanel")), fParentPanel(Owner), fSource(std::move(aTorrent)) {
  SetStyleLookup(QStringLiteral("filespanelstyle"));
  fFiles = new TFileList(kFilesLook, this);
  fFiles->setObjectName(QStringLiteral("fFiles"));
  fFiles->setAccessibleName(QStringLiteral("Список файлов"));
  fFiles->Model()->SetTailFormat([](const TFileEntry& aRow) {
    return QStringLiteral(" (") + FormatSize(aRow.Done) + QLatin1Char('/') + FormatSize(aRow.Size) +
           QLatin1Char(')');
  });
  fFiles->verticalScrollBar()->setObjectName(QStringLiteral("fFilesScrollBar"));
  connect(fFiles, &TFileList::RowToggled, this, &TFilesPanel::FileToggled);
}

TFilesPanel::~TFilesPanel() {
  // The reading calls into the torrent's collection, which may go right after the panel.
  StopReading();
}

void TFilesPanel::StopReading() {
  if (!fReader.joinable()) return;
  fReadStop->store(true);
  fReader.join();
}

// The list takes the whole height and the width but the last pixel.
void TFilesPanel::resizeEvent(QResizeEvent* aEvent) {
  TPanel::resizeEvent(aEvent);
  fFiles->setGeometry(0, 0, std::max(0, width() - 1), height());
}

void TFilesPanel::ShowPanel() {
  setGeometry(200, 0, std::max(0, fParentPanel->width() - 200), fParentPanel->height());
  show();
  raise();
}

void TFilesPanel::FocusFiles() {
  QWidget* target = fFiles;
  // The first row when the list's rows take the keyboard themselves.
  for (QWidget* w = fFiles->nextInFocusChain(); w && w != fFiles && fFiles->isAncestorOf(w);
       w = w->nextInFocusChain())
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this)) {
      target = w;
      break;
    }
  target->setFocus(Qt::ShortcutFocusReason);
}

void TFilesPanel::keyPressEvent(QKeyEvent* aEvent) {
  switch (aEvent->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      // The list's keys act in the list, even where it cannot go further: never on the
      // torrents behind it.
      aEvent->accept();
      return;
    default:
      break;
  }
  if (aEvent->key() != Qt::Key_Escape || aEvent->modifiers() != Qt::NoModifier) {
    TPanel::keyPressEvent(aEvent);
    return;
  }
  // Back to the nearest ancestor that takes the keyboard (the torrent list) before the
  // panel hides, so that the focus goes there straight and nowhere else on the way.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (w->focusPolicy() & Qt::TabFocus) {
      w->setFocus(Qt::ShortcutFocusReason);
      break;
    }
  hide();
  aEvent->accept();
}

namespace {

// The rows of files [0, aCount) of the torrent, until aStop is set.
std::vector<TFileEntry> ReadRows(TTorrentTracker& aTorrent, int aCount, const std::atomic<bool>* aStop) {
  std::vector<TFileEntry> rows;
  rows.reserve(static_cast<std::size_t>(aCount));
  for (int i = 0; i < aCount && !(aStop && aStop->load(std::memory_order_relaxed)); ++i) {
    // One record gives the path, both sizes and the choice.
    const TMyFile info = aTorrent.GetFileInfo(static_cast<std::uint32_t>(i));
    // The sizes are written when the row is shown.
    rows.push_back(
        TFileEntry{RecordPath(info.path), QString(), info.priority > 0, info.size, info.Downloaded});
  }
  return rows;
}

}  // namespace

void TFilesPanel::FillPanel() {
  StopReading();
  fFiles->Clear();
  ensurePolished();
  fTorrent = fSource ? fSource() : nullptr;
  if (!fTorrent) return;
  // The count the engine gave when the torrent joined (a file list never changes).
  const int count = static_cast<int>(fTorrent->TorrentInfo().NumFiles);
  if (count <= kFillAtOnce) {
    fFiles->SetRows(ReadRows(*fTorrent, static_cast<int>(fTorrent->ListOfFiles().size()), nullptr));
    return;
  }
  // Each reading has a stop and an end of its own: one stopped hands nothing back.
  fReadStop = std::make_shared<std::atomic<bool>>(false);
  fReadDone = std::make_shared<std::atomic<bool>>(false);
  const QPointer<TFilesPanel> self(this);
  fReader = std::thread([self, torrent = fTorrent, count, stop = fReadStop, done = fReadDone] {
    std::vector<TFileEntry> rows = ReadRows(*torrent, count, stop.get());
    if (stop->load()) return;
    // Handed to the panel's thread; a panel refilled or gone meanwhile has set the stop.
    PostHandBack(QCoreApplication::instance(), [self, stop, done, rows = std::move(rows)]() mutable {
      if (!self || stop->load()) return;
      done->store(true);
      self->fFiles->SetRows(std::move(rows));
    });
  });
}

void TFilesPanel::FileToggled(int aIndex, bool aChecked) {
  if (fTorrent) fTorrent->SetFileLaunch(aIndex, aChecked);
}
