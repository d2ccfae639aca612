// One torrent's panel in the list (TTorrentPanel): name, bar, figures, pause/resume and
// delete buttons, and the veto hook of a pause or resume (TStartStop).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QPointF>
#include <QString>
#include <QStringList>

#include "components/FMX_Controls.h"
#include "torrent/UPanelRefresher.h"
#include "torrent/UTorrent.h"
#include "torrent/UTorrentListModel.h"

class QLabel;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class TBitmapListAnimation;
class TFilesPanel;
class TTorrentPanel;

// What a click on a panel's pause/resume button is about to do.
enum class TStartStop {
  Pause,   // the torrent runs: the click pauses it
  Resume,  // the torrent is paused: the click resumes it
};
// Asked before a pause or a resume; false cancels the click (a veto).
using TPanelCollectionSSEvent =
    std::function<bool(QObject* Sender, TTorrentPanel* sndPanel, TStartStop aAction)>;
// A mouse press anywhere on a panel (the main window's panel menu). A handler that accepts
// the event takes the press: nothing else handles it.
using TPanelMouseEvent = std::function<void(TTorrentPanel* Sender, QMouseEvent* aEvent)>;

// The spinner image of a checking panel: paints the frame of its animation.
class TCheckImage : public QWidget {
  Q_OBJECT

 public:
  explicit TCheckImage(QWidget* aParent);
  TBitmapListAnimation* Animation = nullptr;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
};

// One torrent of the list as the list widget shows it, in view or not: the model's row
// (its torrent, state and figures) and what only the view keeps.
struct TPanelItem {
  TTorrentListModel* model = nullptr;
  TTorrentRow* row = nullptr;
  // The percentage its panel shows; kept while the torrent's total is 0, so a panel lent to
  // it shows what a panel of its own would.
  QString percent;
  TTorrentPanel* panel = nullptr;  // the panel showing it while it is in view (or nearly)
  // Its screen reader item's id (QAccessible::Id) once a reader asked for it, else 0.
  unsigned accessibleId = 0;
};

// One torrent of the main window's list, 68 pixels high. TPanelCollection keeps a few of
// them and lends them to the torrents in view (Bind); a panel made on its own shows the
// torrent it is given.
//
// The panel knows nothing of its owner: a click on its delete button is reported
// (DeleteClicked) and the owner asks and deletes; a pause or resume is first put to the
// hook the owner gave (SetOnStartStop), which may cancel it.
class TTorrentPanel : public TPanel {
  Q_OBJECT

 public:
  static constexpr int kHeight = 68;

  TTorrentPanel(QWidget* Owner, std::uint16_t ID, const TBitmapListAnimation* ani1,
                TPanelMouseEvent aPanelMouseEvent);
  ~TTorrentPanel() override;

  // Derives the state from the row's figures (a paused panel stays paused).
  void CheckStatus();
  // Paints the row's figures as its state shows them: texts, bar and percentage.
  void RefreshDatas();
  // Switches the controls to the row's state and paints its figures.
  void ShowRow();

  void DoBDeleteClick();
  void DoBStopResumeClick();
  void DoBFolderClick();
  void DoBFilesClick();
  void DoNameLinkClick();

  // The torrent shown, null while the panel is not lent.
  const TTorrentTrackerPtr& TorrentTracker() const { return fTorrent; }
  // The state of the torrent shown (its row's in the model); dsInit while the panel is not lent.
  TDownloadStatus DownloadStatus() const { return fItem ? fItem->row->status : TDownloadStatus::dsInit; }
  // Asked before every pause or resume by the user; Sender is what the owner gives it.
  void SetOnStartStop(const TPanelCollectionSSEvent& aValue) { FOnStartStop = aValue; }
  QString TorrentName() const { return GetTorrentName(); }
  std::uint16_t ID() const { return fID; }
  // The file list is made the first time it is asked for: most panels never open it.
  TFilesPanel* FilesPanel();

  // The folder and names that the folder button and the name link open, from the torrent's
  // folder and file list: the deepest folder common to all files and its distinct entries.
  //   "F", {"a.bin"}                   -> "F", {"a.bin"}
  //   "F", {"R/x/1", "R/x/2", "R/y"}   -> "F/R", {"x", "y"}
  //   "F", {"a/1", "b/2"}              -> "F", {"a", "b"}
  static void CommonFolder(const QString& aFolder, const QStringList& aFiles, QString& aCommon,
                           QStringList& aNames);

  // The pause or resume button is shown (a torrent that checks its data has none).
  bool StartStopShown() const;
  // The command buttons shown, in their order on the panel (pause or resume, delete, files,
  // folder): what a screen reader lists under the torrent's item.
  std::vector<QPushButton*> ShownButtons() const;

  // Sets the state in the model (while lent) and switches the controls. The torrent's
  // figures read 0 until the next refresh when the state changes between two of checking,
  // downloading and seeding.
  void SetStatus(TDownloadStatus Value);

  // What a screen reader says of a torrent beside its name, from the row's state and figures:
  // its state, sizes, percentage and the two speeds by name, e.g. "Загружается: 1,00 Mb из 2,00 Mb, 50,0%,
  // загрузка 10,00 kb/s, отдача 0 b/s".
  static QString SpokenState(const TTorrentRow& aItem);
  // The panel shows the keyboard's ring (its torrent is the list's current one and the
  // keyboard is at the list).
  void SetKeyboardRing(bool aShown);
  bool KeyboardRing() const { return fKeyboardRing; }

  // Shows aItem (its torrent, state and figures) from now on; null lets the panel go blank.
  void Bind(TPanelItem* aItem);
  TPanelItem* Item() const { return fItem; }

 signals:
  // The delete button (or the menu's "Удалить") was clicked; the owner asks and deletes.
  void DeleteClicked(TTorrentPanel* aPanel);

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  // The panel's widgets, each with its field's name as object name (tests find them by it:
  // ChildNamed<QPushButton>(*panel, "BStopResume")).
  struct TWidgets {
    QLabel* LFileName = nullptr;
    QLabel* LPercent = nullptr;
    QLabel* LCompletedAndTotal = nullptr;
    QLabel* LDownload = nullptr;
    QLabel* LUpload = nullptr;
    QLabel* LWaiting = nullptr;
    QPushButton* BStopResume = nullptr;
    QPushButton* BDelete = nullptr;
    QPushButton* BFolder = nullptr;
    QPushButton* BFiles = nullptr;
    QProgressBar* PBDownload = nullptr;
    TCheckImage* PCheck = nullptr;
    TBitmapListAnimation* BLA = nullptr;
    TPanel* LayDownload = nullptr;
    TPanel* LayUpload = nullptr;
    TPanel* LayUp2 = nullptr;
    TPanel* InfoArea = nullptr;  // the name, bar and figures
  };

  QString GetTorrentName() const;
  void PanelPainting();
  void PanelResize();
  void LayoutControls();
  void SetNameLink(bool aLink);
  void ShowWaitingError(const QString& aText);
  // Switches the controls to a state; nothing else.
  void ShowStatus(TDownloadStatus Value);
  void SetPercent(std::uint64_t aDown, std::uint64_t aTotal);
  void SetBar(std::uint64_t aDown, std::uint64_t aTotal, const QString& aStyle);
  // Starts the panel's torrent folder or file through the desktop, inside its folder only.
  void OpenTorrentPlace(bool aNameLink);
  // A press that a control inside the panel leaves alone comes to the info area and the
  // panel as well: it is one press all the same, reported once. True for such a repeat.
  bool SamePress(const QMouseEvent& aEvent);

  TWidgets FUi;
  TPanelCollectionSSEvent FOnStartStop;
  std::uint16_t fID;
  TTorrentTrackerPtr fTorrent;
  TFilesPanel* fFilesPanel = nullptr;
  TPanelMouseEvent fPanelMouseEvent;
  TPanelItem* fItem = nullptr;
  // What the controls are switched to; the torrent's state is its row's.
  TDownloadStatus fShownStatus = TDownloadStatus::dsInit;
  quint64 fLastPressStamp = 0;
  bool fKeyboardRing = false;
  QPointF fLastPressPos;
};
