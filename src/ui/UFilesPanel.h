// The file list of one torrent panel (TFilesPanel).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <QString>

#include "components/FMX_Controls.h"
#include "components/FMX_FileList.h"
#include "torrent/UTorrent.h"

// The file list of one torrent panel, over the right-hand part of its owner (from 200 pixels
// on): a row of 22 pixels per file (drawn only while in view), "<path> (<downloaded>/<size>)", ticked when
// the file is downloaded; a tick switches the file on or off. Built anew from the torrent at every opening; a
// row's caption is fixed until then. It knows its owner only as a widget: the torrent comes from aTorrent,
// asked at each filling. A torrent of many files is read off the main thread: the list shows
// its rows once they are all read (Filled), and the window answers meanwhile.
class TFilesPanel : public TPanel {
  Q_OBJECT

 public:
  using TTorrentSource = std::function<TTorrentTrackerPtr()>;

  TFilesPanel(QWidget* Owner, TTorrentSource aTorrent);
  ~TFilesPanel() override;

  // Torrents of up to this many files are read at once; more are read off the main thread.
  static constexpr int kFillAtOnce = 2000;

  void ShowPanel();
  void FillPanel();
  // The rows of the last filling are in (at once for a small torrent, or once the reading
  // off the main thread has ended).
  bool Filled() const { return !fReader.joinable() || fReadDone->load(); }
  // Gives the keyboard to the file list (its rows are reached with Tab and ticked with
  // Space); Escape there closes the panel and hands the keyboard back to the torrent list.
  void FocusFiles();

  int RowCount() const { return fFiles->RowCount(); }
  // Row i is file i of the torrent; throws std::out_of_range for an index outside the rows.
  TFileRow Row(int aIndex) const { return fFiles->Row(aIndex); }
  TFileList* Files() const { return fFiles; }
  QScrollBar* FilesScrollBar() const { return fFiles->verticalScrollBar(); }

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  void FileToggled(int aIndex, bool aChecked);
  // Ends a reading in hand: it stops after the file it reads and hands nothing back.
  void StopReading();

  QWidget* fParentPanel;
  TTorrentSource fSource;
  TFileList* fFiles;
  TTorrentTrackerPtr fTorrent;  // the torrent the rows were filled from
  // The reading of a large torrent's files: its thread, its stop and its end.
  std::thread fReader;
  std::shared_ptr<std::atomic<bool>> fReadStop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> fReadDone = std::make_shared<std::atomic<bool>>(true);
};
