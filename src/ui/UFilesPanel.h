#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

#include "components/FMX_Controls.h"
#include "torrent/UTorrent.h"

class QCheckBox;
class QScrollBar;
class TTorrentPanel;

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

// The file list of one torrent panel, over the panel's right-hand part (from 200 pixels
// on). Built anew from the torrent at every opening; a row's caption is fixed until then.
class TFilesPanel : public TPanel {
  Q_OBJECT

 public:
  explicit TFilesPanel(TTorrentPanel* Owner);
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

  TTorrentPanel* fParentPanel;
  QWidget* fFilesContent;
  QScrollBar* fFilesScrollBar;
  std::vector<std::unique_ptr<UPanelCollection::TTorrentFile>> fFileList;
};
