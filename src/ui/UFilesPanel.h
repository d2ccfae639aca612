#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "components/FMX_Controls.h"
#include "torrent/UTorrent.h"

class QCheckBox;
class QScrollBar;

namespace UPanelCollection {

// One row of a torrent's file list: a check box that switches the file on and off.
class TTorrentFile : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 22;

  TTorrentFile(const TTorrentTrackerPtr& TorrentTracker, QWidget* aParent, int anIndex);
  ~TTorrentFile() override;

  QCheckBox* fCheckBox;
  QString fCaption;  // the whole caption, shortened anew at every resize
  TTorrentTrackerPtr fTorrent;
  int fFileIndex;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void CheckBoxChange(bool aChecked);
  void CheckBoxResize();
};

}  // namespace UPanelCollection

// The file list of one torrent panel, over the right-hand part of its owner (from 200 pixels
// on). Built anew from the torrent at every opening; a row's caption is fixed until then.
// It knows its owner only as a widget: the torrent comes from aTorrent, asked at each filling.
class TFilesPanel : public TPanel {
  Q_OBJECT

 public:
  using TTorrentSource = std::function<TTorrentTrackerPtr()>;

  TFilesPanel(QWidget* Owner, TTorrentSource aTorrent);
  ~TFilesPanel() override;

  void ShowPanel();
  void FillPanel();

  int RowCount() const { return static_cast<int>(fFileList.size()); }
  UPanelCollection::TTorrentFile* Row(int aIndex) const {
    return fFileList.at(static_cast<size_t>(aIndex)).get();
  }
  QWidget* FilesContent() const { return fFilesContent; }
  QScrollBar* FilesScrollBar() const { return fFilesScrollBar; }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  void AddFile(int Index);
  void ClearFiles();
  void ContentResize();
  void ScrollBarChange(int aValue);
  void LayoutContent();

  QWidget* fParentPanel;
  TTorrentSource fTorrent;
  QWidget* fFilesContent;
  QScrollBar* fFilesScrollBar;
  std::vector<std::unique_ptr<UPanelCollection::TTorrentFile>> fFileList;
};
