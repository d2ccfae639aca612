/*
 * A dialog for adding a torrent: a destination folder box with a browse button, a checkable list
 * of the torrent's files with their sizes, and an apply button. OpenTorrent fills the list from
 * the torrent's file records and lets events through while it reads. Callers then read Folder, the
 * ticked rows and the modal result. BApplyClick sets Ok only when at least one file is ticked and
 * the folder is an existing directory; a plain Escape sets Cancel. A filter installed on the
 * application gives the dialog the keyboard back when a window it opened hides.
 */
#include "ui/dlg_AddTorrent.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "common/TPrompt.h"
#include "common/u_Utils.h"
#include "components/FMX_Accessible.h"
#include "components/FMX_FileList.h"
#include "components/FMX_PlainText.h"
#include "torrent/URimeflow.h"
#include "ui/fm_TorrMessage.h"

namespace {

const QString kFolderLabel = QStringLiteral("Папка назначения");
const QString kFilesGroup = QStringLiteral("Файлы для закачки");
const QString kApply = QStringLiteral("Принять");
const QString kBrowseName = QStringLiteral("Выбрать папку назначения");
const QString kBrowseTitle = QStringLiteral("Укажите папку, куда сохранить скачанные файлы");
const QString kNoFilesCaption = QStringLiteral("Ошибка при добавлении торрента");
const QString kNoFilesText = QStringLiteral("Не удалось прочитать список файлов торрента");
const QString kNothingTickedCaption = QStringLiteral("Некорректный выбор файлов");
const QString kNothingTickedText = QStringLiteral("Не выбрано ни одного файла для закачки!");
const QString kNoFolderCaption = QStringLiteral("Ошибка ввода параметра");
const QString kNoFolderText = QStringLiteral("Укажите папку для закачки");

constexpr int kDesignWidth = 640;
constexpr int kDesignHeight = 334;

// Rows of 26 pixels; the scroll bar of the style, an arrow click scrolling 20 pixels and a
// wheel notch the system's number of lines of that.
constexpr TFileList::TLook kFilesLook{26, 20, 0, 0};

// While file records are read, events go through at most this often.
constexpr int kEventsEveryMs = 15;

// " (<size text>)" after a file's name.
QString SizeTail(std::uint64_t aSize) {
  return QStringLiteral(" (") + FormatSize(aSize) + QLatin1Char(')');
}

QPushButton* MakeButton(QWidget* aParent, const QString& aName, const QString& aText) {
  auto* button = new QPushButton(aText, aParent);
  button->setObjectName(aName);
  button->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
  // Enter runs only the button that has the keyboard (TKeyboardFocus), never a default one.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// Gives the dialog the keyboard back whenever a window it opened (the folder chooser, a
// message) goes: the window system may leave its focus with the dialog while Qt does not
// take the dialog for the active window, and then no key would reach it.
class TKeyboardBack final : public QObject {
 public:
  explicit TKeyboardBack(QWidget* aDialog) : QObject(aDialog), fDialog(aDialog) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    // Only Hide events of other widgets matter. Every path returns false, so the filter only
    // watches and never swallows an event.
    if (aEvent->type() != QEvent::Hide || aWatched == fDialog || !aWatched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(aWatched);
    const Qt::WindowType type = window->windowType();
    // Popups and tool tips are skipped, and so is any hide while the dialog itself is not visible.
    if (!window->isWindow() || type == Qt::Popup || type == Qt::ToolTip || !fDialog->isVisible())
      return false;
    // Deferred to the next turn of the event loop, so the hiding window is gone before the active
    // modal widget is checked. The dialog is the timer's context object, so the call is dropped if
    // the dialog is destroyed first.
    QTimer::singleShot(0, fDialog, [dialog = fDialog] { TakeBack(dialog); });
    return false;
  }

 private:
  static void TakeBack(QWidget* aDialog) {
    if (!aDialog->isVisible()) return;
    // Another window of its own is still up (a message over the chooser): that one keeps it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != aDialog) return;
    aDialog->raise();
    aDialog->activateWindow();
  }

  QWidget* fDialog;
};

}  // namespace

// ---- TFAddTorrent ----

TFAddTorrent::TFAddTorrent(QObject* aOwner) : TTorrRForm(aOwner) {
  setObjectName(QStringLiteral("FAddTorrent"));
  setWindowTitle(QStringLiteral("Добавление торрента"));
  setProperty(kReaderNameProperty, windowTitle());
  // Parented to the dialog, so it lives and dies with it; no pointer to it is kept.
  new TKeyboardBack(this);

  FUi.Label1 = new QLabel(kFolderLabel, pnl_Client);
  FUi.Label1->setObjectName(QStringLiteral("Label1"));
  FUi.Label1->setTextFormat(Qt::PlainText);

  FUi.EFolder = new QLineEdit(pnl_Client);
  FUi.EFolder->setObjectName(QStringLiteral("EFolder"));
  // Read-only: the folder changes only through the browse button (BFolderClick) or SetFolder.
  FUi.EFolder->setReadOnly(true);
  FUi.EFolder->setAccessibleName(kFolderLabel);
  FUi.Label1->setBuddy(FUi.EFolder);

  FUi.BFolder = MakeButton(pnl_Client, QStringLiteral("BFolder"), QStringLiteral("..."));
  FUi.BFolder->setAccessibleName(kBrowseName);
  FUi.BFolder->setToolTip(kBrowseName);
  connect(FUi.BFolder, &QPushButton::clicked, this, [this] { BFolderClick(); });

  FUi.GroupBox1 = new QGroupBox(kFilesGroup, pnl_Client);
  FUi.GroupBox1->setObjectName(QStringLiteral("GroupBox1"));

  FUi.PFiles = new TFileList(kFilesLook, FUi.GroupBox1);
  FUi.PFiles->setObjectName(QStringLiteral("PFiles"));
  FUi.PFiles->setAccessibleName(kFilesGroup);
  // The tail is built from each row's Size when the row is shown, which is why OpenTorrent leaves
  // it empty.
  FUi.PFiles->Model()->SetTailFormat([](const TFileEntry& aRow) { return SizeTail(aRow.Size); });

  FUi.BApply = MakeButton(pnl_Client, QStringLiteral("BApply"), kApply);
  connect(FUi.BApply, &QPushButton::clicked, this, [this] { BApplyClick(); });

  SetBounds(Left(), Top(), kDesignWidth, kDesignHeight);
  LayoutClient();
}

void TFAddTorrent::FormShow() {
  TTorrRForm::FormShow();
  AlignFromOwner(0);
  if (!DlgCaptionPart().isEmpty()) SetCaptionText(DlgCaptionPart());
  // The folder may be longer than its box.
  FUi.EFolder->setToolTip(PlainToolTip(FUi.EFolder->text()));
  FUi.EFolder->setAccessibleDescription(FUi.EFolder->text());  // a reader gets no tool tip's markup
  LayoutClient();
  update();
  // Apply takes the keyboard, so Enter on a freshly shown dialog accepts the folder and files as
  // given.
  FUi.BApply->setFocus(Qt::OtherFocusReason);
}

void TFAddTorrent::LayoutClient() {
  // BApply is created last, so its presence means every widget exists; a call before that does
  // nothing.
  if (!FUi.BApply) return;
  const int w = pnl_Client->width();
  const int h = pnl_Client->height();
  FUi.Label1->adjustSize();
  FUi.Label1->move(8, 8);
  constexpr int kButtonWidth = 30;
  // The edit runs from 8 px right of the label to 4 px left of the browse button. For example, w =
  // 624 with the label 100 wide at x 8 gives editLeft 116, browse x 586 and an edit 466 wide.
  // std::max keeps widths from going negative on a narrow client.
  const int editLeft = FUi.Label1->x() + FUi.Label1->width() + 8;
  FUi.BFolder->setGeometry(w - 8 - kButtonWidth, 5, kButtonWidth, 22);
  FUi.EFolder->setGeometry(editLeft, 5, std::max(0, FUi.BFolder->x() - 4 - editLeft), 22);
  // 32 px are left below the group box, where Apply sits at h - 28 and is 24 high.
  FUi.GroupBox1->setGeometry(8, 32, std::max(0, w - 16), std::max(0, h - 64));
  FUi.PFiles->setGeometry(8, 20, std::max(0, FUi.GroupBox1->width() - 16),
                          std::max(0, FUi.GroupBox1->height() - 28));
  constexpr int kApplyWidth = 110;
  FUi.BApply->setGeometry(w - 8 - kApplyWidth, h - 28, kApplyWidth, 24);
}

void TFAddTorrent::keyPressEvent(QKeyEvent* aEvent) {
  // Only Escape without modifiers cancels; anything else goes to the base form.
  if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier) {
    SetModalResult(TModalResult::Cancel);
    aEvent->accept();
    return;
  }
  TTorrRForm::keyPressEvent(aEvent);
}

QString TFAddTorrent::PlaceholderName(int aIndex) {
  // aIndex is zero-based and shown one-based: index 0 reads "№ 1".
  return QStringLiteral("[файл № %1 без имени]").arg(aIndex + 1);
}

void TFAddTorrent::OpenTorrent(TTorrentTracker* aTorrent, int aMinPRM) {
  // Cleared first, so a null torrent or a torrent with no files leaves an empty list.
  ClearFiles();
  if (!aTorrent) return;
  // The number of files from the torrent's record: the list of their paths would be read
  // twice for nothing.
  const int count = static_cast<int>(aTorrent->TorrentInfo().NumFiles);
  if (count == 0) {
    Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, kNoFilesCaption, kNoFilesText);
    return;
  }
  std::vector<TFileEntry> rows;
  rows.reserve(static_cast<std::size_t>(count));
  QElapsedTimer sinceEvents;
  sinceEvents.start();
  bool eventsLet = false;
  for (int i = 0; i < count; ++i) {
    const TMyFile record = aTorrent->GetFileInfo(static_cast<std::uint32_t>(i));
    // The first aMinPRM records are read without letting events through. At index aMinPRM events
    // run at once, because eventsLet is still false; after that they run only when at least 15 ms
    // have passed since the last time. With aMinPRM = 100, records 0–99 are read uninterrupted,
    // and events run at record 100 and then no more than every 15 ms.
    if (i >= aMinPRM && (!eventsLet || sinceEvents.elapsed() >= kEventsEveryMs)) {
      QCoreApplication::processEvents();
      sinceEvents.restart();
      eventsLet = true;
    }
    const QString path = RecordPath(record.path);
    // The size text is written when the row is shown.
    rows.push_back(TFileEntry{path.isEmpty() ? PlaceholderName(i) : path, QString(), true, record.size, 0});
  }
  // All rows go to the list in one call, not one AddRow per file.
  FUi.PFiles->SetRows(std::move(rows));
}

QString TFAddTorrent::Folder() const {
  return FUi.EFolder->text();
}

void TFAddTorrent::SetFolder(const QString& aFolder) {
  FUi.EFolder->setText(aFolder);
}

int TFAddTorrent::FilesCount() const {
  return FUi.PFiles->RowCount();
}

TFileRow TFAddTorrent::Row(int aIndex) const {
  return FUi.PFiles->Row(aIndex);
}

bool TFAddTorrent::IsFileChecked(int Value) const {
  if (Value < 0 || Value >= FilesCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(Value) + ")");
  return FUi.PFiles->IsChecked(Value);
}

int TFAddTorrent::CheckedFilesCount() const {
  return FUi.PFiles->CheckedCount();
}

void TFAddTorrent::AddFile(int Index, const QString& FileName, std::uint64_t FileSize) {
  // Unlike OpenTorrent, the size tail is formatted here at once, and the row starts ticked.
  FUi.PFiles->AddRow(Index, FileName, SizeTail(FileSize), true);
}

void TFAddTorrent::ClearFiles() {
  FUi.PFiles->Clear();
}

void TFAddTorrent::BFolderClick() {
  QString folder = FUi.EFolder->text();
  // The chooser starts from the current text and writes the choice into folder; on false nothing
  // is changed.
  if (!BrowseForFolder(kBrowseTitle, folder)) return;
  FUi.EFolder->setText(folder);
  FUi.EFolder->setToolTip(PlainToolTip(folder));
  FUi.EFolder->setAccessibleDescription(folder);
}

void TFAddTorrent::BApplyClick() {
  // The ticked-file check comes first, so with no ticked files and no folder only the files
  // message is shown.
  if (CheckedFilesCount() == 0) {
    Prompt().ShowTorrMessage(TMessageKind::Warning, kNothingTickedCaption, kNothingTickedText);
    return;
  }
  const QString folder = FUi.EFolder->text();
  // Whitespace-only text fails, and so does any path that is not an existing directory, such as a
  // file.
  if (folder.trimmed().isEmpty() || !QFileInfo(folder).isDir()) {
    Prompt().ShowTorrMessage(TMessageKind::Warning, kNoFolderCaption, kNoFolderText);
    return;
  }
  // Reached only when both checks pass.
  SetModalResult(TModalResult::Ok);
}
