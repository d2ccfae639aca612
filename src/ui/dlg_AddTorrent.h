#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

#include "torrent/UTorrent.h"
#include "ui/fmt_Torr.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;

// One file row of the add dialog: a ticked check box reading
// "<path inside the torrent> (<size text>)". A long path is shortened in its middle on
// screen so the size stays in view; the check box's text and tooltip keep the whole caption.
class TTorrentFile {
 public:
  // anIndex places the row: rows stack at 26 pixels each, in index order.
  TTorrentFile(QObject* anOwner, QWidget* aParent, int anIndex, const QString& FileName,
               std::uint64_t FileSize);
  ~TTorrentFile();

  TTorrentFile(const TTorrentFile&) = delete;
  TTorrentFile& operator=(const TTorrentFile&) = delete;

  static constexpr int kRowHeight = 26;

  QCheckBox* fCheckBox = nullptr;
};

// The add-torrent dialog: the destination folder (changed only through "..."), one ticked
// row per file of the torrent, and "Принять". Row i stands for file index i of the torrent
// in the engine; the answer for file i is whether row i is ticked. Modal result Ok comes
// only from "Принять" with at least one file ticked and an existing folder; Escape and the
// caption's close button give Cancel.
class TFAddTorrent : public TTorrRForm {
  Q_OBJECT

 public:
  explicit TFAddTorrent(QObject* aOwner = nullptr);
  ~TFAddTorrent() override;

  // Replaces the rows by one row per file of aTorrent (none for a null torrent). From file
  // index aMinPRM on, pending events are processed after each file record is read. A file
  // whose record carries no path still gets its row, under a placeholder name, so that
  // every later row keeps its file index.
  void OpenTorrent(TTorrentTracker* aTorrent, int aMinPRM);

  int FilesCount() const { return static_cast<int>(FileList.size()); }
  // Row Value is ticked; throws std::out_of_range for an index outside the rows.
  bool IsFileChecked(int Value) const;
  int CheckedFilesCount() const;
  // Adds a row for file Index (placed at that position; at the end when there are fewer rows).
  void AddFile(int Index, const QString& FileName, std::uint64_t FileSize);
  void ClearFiles();
  // The row at a position, for callers that show or drive the rows.
  TTorrentFile* Row(int aIndex) const { return FileList.at(static_cast<std::size_t>(aIndex)).get(); }

  // The name a row shows for file index aIndex whose record has no path.
  static QString PlaceholderName(int aIndex);

  QLabel* Label1 = nullptr;
  QLineEdit* EFolder = nullptr;
  QPushButton* BFolder = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QScrollArea* PFiles = nullptr;
  QPushButton* BApply = nullptr;
  // Sets the scrollable height of PFiles: 26 x the number of rows.
  TPanel* PScroller = nullptr;

 protected:
  void FormShow() override;
  void LayoutClient() override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void FormCreate();
  void BFolderClick();
  void BApplyClick();
  void LayoutRows();

  std::vector<std::unique_ptr<TTorrentFile>> FileList;
  QWidget* FRowsHost = nullptr;  // the scrolled content of PFiles; parent of the rows
};
