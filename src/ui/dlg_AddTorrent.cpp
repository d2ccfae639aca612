#include "ui/dlg_AddTorrent.h"

#include <algorithm>
#include <stdexcept>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "common/TPrompt.h"
#include "common/u_Utils.h"
#include "components/FMX_PlainText.h"
#include "torrent/URimeflow.h"
#include "ui/fm_TorrMessage.h"

namespace {

const QString kFolderLabel = QStringLiteral("Папка назначения");
const QString kFilesGroup = QStringLiteral("Файлы для закачки");
const QString kApply = QStringLiteral("Принять");
const QString kBrowseTitle = QStringLiteral("Укажите папку, куда сохранить скачанные файлы");
const QString kNoFilesCaption = QStringLiteral("Ошибка при добавлении торрента");
const QString kNoFilesText = QStringLiteral("Не удалось прочитать список файлов торрента");
const QString kNothingTickedCaption = QStringLiteral("Некорректный выбор файлов");
const QString kNothingTickedText = QStringLiteral("Не выбрано ни одного файла для закачки!");
const QString kNoFolderCaption = QStringLiteral("Ошибка ввода параметра");
const QString kNoFolderText = QStringLiteral("Укажите папку для закачки");

constexpr int kDesignWidth = 640;
constexpr int kDesignHeight = 334;

// A check box that draws a long path shortened in its middle, so the size text at the end
// of the caption stays in view; text() keeps the whole caption, its "&" doubled (a name is
// never a shortcut).
class TFileCheckBox final : public QCheckBox {
 public:
  TFileCheckBox(const QString& aPath, const QString& aSizePart, QWidget* aParent)
      : QCheckBox(NoMnemonic(aPath + aSizePart), aParent), fPath(aPath), fSizePart(aSizePart) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QRect textRect = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
    const QFontMetrics fm(font());
    const int room = textRect.width() - fm.horizontalAdvance(fSizePart);
    if (fm.horizontalAdvance(fPath + fSizePart) > textRect.width())
      opt.text = NoMnemonic(fm.elidedText(fPath, Qt::ElideMiddle, std::max(room, 0)) + fSizePart);
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_CheckBox, opt);
  }

 private:
  QString fPath;
  QString fSizePart;
};

QPushButton* MakeButton(QWidget* aParent, const QString& aName, const QString& aText) {
  auto* button = new QPushButton(aText, aParent);
  button->setObjectName(aName);
  button->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
  // Enter never answers for the user here.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

// ---- TTorrentFile ----

TTorrentFile::TTorrentFile(QObject* anOwner, QWidget* aParent, int anIndex, const QString& FileName,
                           std::uint64_t FileSize) {
  const QString sizePart = QStringLiteral(" (") + FormatSize(FileSize) + QStringLiteral(")");
  fCheckBox = new TFileCheckBox(FileName, sizePart, aParent);
  if (anOwner && !aParent) fCheckBox->setParent(qobject_cast<QWidget*>(anOwner));
  fCheckBox->setObjectName(QStringLiteral("FileRow%1").arg(anIndex));
  fCheckBox->setToolTip(PlainToolTip(FileName + sizePart));
  fCheckBox->setChecked(true);
  fCheckBox->setGeometry(0, kRowHeight * std::max(anIndex, 0), aParent ? aParent->width() : 0, kRowHeight);
  fCheckBox->setVisible(true);
}

TTorrentFile::~TTorrentFile() {
  delete fCheckBox;
}

// ---- TFAddTorrent ----

TFAddTorrent::TFAddTorrent(QObject* aOwner) : TTorrRForm(aOwner) {
  setObjectName(QStringLiteral("FAddTorrent"));

  Label1 = new QLabel(kFolderLabel, pnl_Client);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);

  EFolder = new QLineEdit(pnl_Client);
  EFolder->setObjectName(QStringLiteral("EFolder"));
  EFolder->setReadOnly(true);

  BFolder = MakeButton(pnl_Client, QStringLiteral("BFolder"), QStringLiteral("..."));
  connect(BFolder, &QPushButton::clicked, this, [this] { BFolderClick(); });

  GroupBox1 = new QGroupBox(kFilesGroup, pnl_Client);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));

  PFiles = new QScrollArea(GroupBox1);
  PFiles->setObjectName(QStringLiteral("PFiles"));
  PFiles->setFrameShape(QFrame::NoFrame);
  PFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  PFiles->setWidgetResizable(false);
  FRowsHost = new QWidget;
  FRowsHost->setObjectName(QStringLiteral("PFilesContent"));
  FRowsHost->setAutoFillBackground(false);
  PFiles->setWidget(FRowsHost);
  PFiles->viewport()->setAutoFillBackground(false);
  PFiles->viewport()->installEventFilter(this);

  BApply = MakeButton(pnl_Client, QStringLiteral("BApply"), kApply);
  connect(BApply, &QPushButton::clicked, this, [this] { BApplyClick(); });

  FormCreate();
  SetBounds(Left(), Top(), kDesignWidth, kDesignHeight);
  LayoutClient();
}

TFAddTorrent::~TFAddTorrent() {
  // The rows' check boxes live in FRowsHost; free them before the widgets go.
  FileList.clear();
}

void TFAddTorrent::FormCreate() {
  PScroller = new TPanel(FRowsHost, QStringLiteral("PScroller"));
  PScroller->SetStyleLookup(QStringLiteral("labelstyle"));
  PScroller->setGeometry(0, 0, 10, 10);
  PScroller->SetHitTest(false);
  FRowsHost->resize(FRowsHost->width(), PScroller->height());
}

void TFAddTorrent::FormShow() {
  TTorrRForm::FormShow();
  AlignFromOwner(0);
  if (!DlgCaptionPart().isEmpty()) SetCaptionText(DlgCaptionPart());
  // The folder may be longer than its box.
  EFolder->setToolTip(PlainToolTip(EFolder->text()));
  LayoutClient();
  update();
  BApply->setFocus(Qt::OtherFocusReason);
}

void TFAddTorrent::LayoutClient() {
  if (!BApply) return;
  const int w = pnl_Client->width();
  const int h = pnl_Client->height();
  Label1->adjustSize();
  Label1->move(8, 8);
  constexpr int kButtonWidth = 30;
  const int editLeft = Label1->x() + Label1->width() + 8;
  BFolder->setGeometry(w - 8 - kButtonWidth, 5, kButtonWidth, 22);
  EFolder->setGeometry(editLeft, 5, std::max(0, BFolder->x() - 4 - editLeft), 22);
  GroupBox1->setGeometry(8, 32, std::max(0, w - 16), std::max(0, h - 64));
  PFiles->setGeometry(8, 20, std::max(0, GroupBox1->width() - 16), std::max(0, GroupBox1->height() - 28));
  constexpr int kApplyWidth = 110;
  BApply->setGeometry(w - 8 - kApplyWidth, h - 28, kApplyWidth, 24);
  LayoutRows();
}

void TFAddTorrent::LayoutRows() {
  const int width = PFiles->viewport()->width();
  FRowsHost->resize(width, PScroller->height());
  for (const auto& row : FileList) row->fCheckBox->resize(width, TTorrentFile::kRowHeight);
}

bool TFAddTorrent::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The base watches the client panel from its own creation on, before PFiles exists.
  if (PFiles && aWatched == PFiles->viewport() && aEvent->type() == QEvent::Resize) LayoutRows();
  return TTorrRForm::eventFilter(aWatched, aEvent);
}

void TFAddTorrent::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier) {
    SetModalResult(TModalResult::Cancel);
    aEvent->accept();
    return;
  }
  TTorrRForm::keyPressEvent(aEvent);
}

QString TFAddTorrent::PlaceholderName(int aIndex) {
  return QStringLiteral("[файл № %1 без имени]").arg(aIndex + 1);
}

void TFAddTorrent::OpenTorrent(TTorrentTracker* aTorrent, int aMinPRM) {
  ClearFiles();
  if (!aTorrent) return;
  const int count = static_cast<int>(aTorrent->ListOfFiles().size());
  if (count == 0) {
    Prompt().ShowTorrMessage(TMessageKind::ErrorOccurred, kNoFilesCaption, kNoFilesText);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const TMyFile record = aTorrent->GetFileInfo(static_cast<std::uint32_t>(i));
    if (i >= aMinPRM) QCoreApplication::processEvents();
    const QString path = RecordPath(record.path);
    const std::uint64_t size = record.size;
    AddFile(i, path.isEmpty() ? PlaceholderName(i) : path, size);
  }
}

bool TFAddTorrent::IsFileChecked(int Value) const {
  if (Value < 0 || Value >= FilesCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(Value) + ")");
  return FileList[static_cast<std::size_t>(Value)]->fCheckBox->isChecked();
}

int TFAddTorrent::CheckedFilesCount() const {
  return static_cast<int>(std::count_if(FileList.begin(), FileList.end(),
                                        [](const auto& row) { return row->fCheckBox->isChecked(); }));
}

void TFAddTorrent::AddFile(int Index, const QString& FileName, std::uint64_t FileSize) {
  const int at = std::clamp(Index, 0, FilesCount());
  FileList.insert(FileList.begin() + at,
                  std::make_unique<TTorrentFile>(nullptr, FRowsHost, at, FileName, FileSize));
  // Rows after an insertion in the middle move down one place.
  for (int i = at + 1; i < FilesCount(); ++i)
    FileList[static_cast<std::size_t>(i)]->fCheckBox->move(0, i * TTorrentFile::kRowHeight);
  PScroller->resize(PScroller->width(), TTorrentFile::kRowHeight * FilesCount());
  // Only the height changes: the rows already have the width of the viewport.
  FRowsHost->resize(PFiles->viewport()->width(), PScroller->height());
}

void TFAddTorrent::ClearFiles() {
  FileList.clear();
  PFiles->verticalScrollBar()->setValue(0);
}

void TFAddTorrent::BFolderClick() {
  QString folder = EFolder->text();
  if (!BrowseForFolder(kBrowseTitle, folder)) return;
  EFolder->setText(folder);
  EFolder->setToolTip(PlainToolTip(folder));
}

void TFAddTorrent::BApplyClick() {
  if (CheckedFilesCount() == 0) {
    Prompt().ShowTorrMessage(TMessageKind::Warning, kNothingTickedCaption, kNothingTickedText);
    return;
  }
  const QString folder = EFolder->text();
  if (folder.trimmed().isEmpty() || !QFileInfo(folder).isDir()) {
    Prompt().ShowTorrMessage(TMessageKind::Warning, kNoFolderCaption, kNoFolderText);
    return;
  }
  SetModalResult(TModalResult::Ok);
}
