// The add dialog (TFAddTorrent): the torrent's files to tick and the folder to download into.
#pragma once

#include <cstdint>

#include <QString>

#include "components/FMX_FileList.h"
#include "torrent/UTorrent.h"
#include "ui/fmt_Torr.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TFileList;

// The add-torrent dialog: the destination folder (changed only through "..."), one ticked
// row per file of the torrent, and "Принять". Row i stands for file index i of the torrent
// in the engine; the answer for file i is whether row i is ticked. Modal result Ok comes
// only from "Принять" with at least one file ticked and an existing folder; Escape and the
// caption's close button give Cancel.
class TFAddTorrent : public TTorrRForm {
  Q_OBJECT

 public:
  explicit TFAddTorrent(QObject* aOwner = nullptr);

  // Replaces the rows by one row per file of aTorrent (none for a null torrent). From file
  // index aMinPRM on, pending events are let through while the file records are read, at
  // most once every few milliseconds (a torrent of 100,000 files reads in a blink and would
  // spend seconds in the event loop otherwise). A file whose record carries no path still
  // gets its row, under a placeholder name, so that every later row keeps its file index.
  void OpenTorrent(TTorrentTracker* aTorrent, int aMinPRM);

  int FilesCount() const;
  // Row Value is ticked; throws std::out_of_range for an index outside the rows.
  bool IsFileChecked(int Value) const;
  int CheckedFilesCount() const;
  // Adds a ticked row "<FileName> (<size text>)" for file Index (placed at that position; at
  // the end when there are fewer rows).
  void AddFile(int Index, const QString& FileName, std::uint64_t FileSize);
  void ClearFiles();
  // The row at a position, for callers that show or drive the rows; throws
  // std::out_of_range for an index outside the rows.
  TFileRow Row(int aIndex) const;

  // The destination folder the dialog shows (the user changes it only through "...").
  QString Folder() const;
  void SetFolder(const QString& aFolder);

  // The name a row shows for file index aIndex whose record has no path.
  static QString PlaceholderName(int aIndex);

 protected:
  void FormShow() override;
  void LayoutClient() override;
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  // The window's parts, each with its field's name as object name (tests find them by it:
  // ChildNamed<QPushButton>(*form, "BApply")).
  struct TParts {
    QLabel* Label1 = nullptr;
    QLineEdit* EFolder = nullptr;
    QPushButton* BFolder = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    // The rows, 26 pixels each, drawn only while in view; row i is file i.
    TFileList* PFiles = nullptr;
    QPushButton* BApply = nullptr;
  };
  TParts FUi;
  void BFolderClick();
  void BApplyClick();
};
