// The main window (TFMain): its commands and the busy guard of a command (TCommandScope).
// Its widgets are its own (each object named as its field, which is how tests find them);
// the program and the tests read its state through a few accessors. Its code is split by
// subject over the fm_UMain_*.cpp files.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "common/TPrompt.h"
#include "torrent/UTorrent.h"
#include "torrent/UTorrentListModel.h"
#include "ui/UTorrentPanel.h"
#include "ui/fmt_Torr.h"

class ITrayBackend;
class QAction;
class QEvent;
class QFileDialog;
class QLabel;
class QMenu;
class QMouseEvent;
class QPushButton;
class QTimer;
class QWidget;
class TAddTorrentFlow;
class TBitmapListAnimation;
class TFormPPMenu;
class TPanelCollection;
class TProgramParams;
class TWaitControl;
class TnTrayIcon;
struct TMessage;

// The program's main window: the tool bar, the list of torrent panels, the status strip
// with the total speeds, the loading overlay, the notification-area icon and the main menu.
//
// Its life, in order (the program makes the core beside it, app/TProgramCore: the SQLite
// check and the settings store before the window, the torrent store and the collection
// from the first showing on, handed to the model):
//   creation (the constructor, FormCreate): the prepared tray icon, ProgramParams over the
//     settings store, size limits, the loading overlay;
//   first showing (FormShow): the hook handlers, the panel list, the restore it was given
//     (the torrent collection, restored off the main thread behind the overlay and handed
//     to the model), the panels (made in slices), the saved totals, the refresh timer;
//   refresh ticks (TimerRefresherTimer, in fm_UMain_Tick.cpp): placement at the saved
//     rectangle, the background refresh, the start of the power-off countdown (which then
//     runs beside the ticks); the status strip follows the model's totals (ShowTotals);
//   hiding, closing and the hand-over (fm_UMain_Window.cpp); the tool-bar commands and the
//   panel events (fm_UMain_Commands.cpp); adding a torrent (fm_UMain_AddTorrent.cpp); the
//   panel menu (fm_UMain_PanelMenu.cpp); the menu's dialogs (fm_UMain_Dialogs.cpp).
//
// Its parts and state are its own: the widgets, actions, menus and timers sit in FUi, each
// with its field's name as object name (findChild<QTimer*>("TimerRefresher") reaches it);
// the program and the tests read the rest through the accessors below. Its commands go to the
// model it was lent (add, delete, pause and resume all, the refresh); the list of panels
// shows the model and passes on what the user did (DeleteAsked, MenuAsked, the start/stop veto).
class TFMain : public TTorrRForm {
  Q_OBJECT

 public:
  // What the window is built on; the default is the real one. Tests replace it before the
  // window is made.
  struct TDeps {
    // The notification-area backend; null: the system's.
    std::function<std::unique_ptr<ITrayBackend>()> MakeTrayBackend;
  };
  static TDeps& Deps();

  // The end of a restore, called once on the main thread after the model has been given
  // its collection: whether one was made, and what opening the stores found that the user
  // is to be told once the list is up (empty: nothing).
  using TRestoreDone = std::function<void(bool aMade, const QString& aStorageTrouble)>;
  // Starts the restore of the stored torrents; the first showing calls it once, with the
  // panel list up and the overlay showing.
  using TRestore = std::function<void(TRestoreDone aDone)>;

  // aModel: the list of torrents the window shows; its owner keeps it until the window is
  // gone (freeing it frees the torrent collection, which ends a real run). aRestore: how the
  // first showing fills the model (app/TProgramCore); none: the window shows what the model
  // already holds.
  explicit TFMain(TTorrentListModel& aModel, TRestore aRestore = {}, QObject* aOwner = nullptr);
  ~TFMain() override;

  // ---- what the window tells ----
  // The first showing has made every panel and started the refresh timer.
  bool RestoreDone() const { return FRestoreDone; }
  // A command holds the window busy for its whole run, which for one that asks or waits
  // goes on from the event loop (the delete questions, the wait for a running refresh, a
  // message about the limit of active downloads). Meanwhile another command is refused (a
  // panel's delete keeps its torrent, a pause or resume is vetoed, the panel menu does not
  // open), and work that must not be lost, such as closing, is put off with RunWhenIdle
  // until the command has ended.
  bool CommandBusy() const { return FCommandBusy; }
  // The typed settings; null once a close has saved the run's totals and let them go.
  TProgramParams* Params() const { return ProgramParams.get(); }
  // The list of torrent panels, a view of the torrent list model; null before the first
  // showing.
  TPanelCollection* PanelList() const { return FUi.PanelCollection; }
  // "Закрыть" has been chosen: a close ends the window instead of hiding it.
  bool Ending() const { return NeedToClose; }
  // The refresh tick has put the window at its stored rectangle.
  bool Placed() const { return TimerRefresherTag != 0; }
  // A second start's request to show the window waits for the event loop.
  bool HandOverPending() const { return do_iiNFlag; }
  // A desktop restore or minimise waits for the event loop.
  bool SystemCommandPending() const { return do_appFlag; }

  // ---- what the program and its tests call ----
  // Shows or hides the loading overlay over the client area.
  void SetLoadingState(bool aVisible);
  // The main menu's "Закрыть": ends the window instead of hiding it.
  void miCloseClick();
  // An end asked for from outside the window (SIGTERM, the desktop session's end): keeps the
  // window's rectangle as a hide would, then ends as "Закрыть" does.
  void EndFromOutside();
  // Chooses the main menu's items of text aText (or the tool bar's "Запустить все",
  // "Остановить все", "Удалить все"), as a click on them would.
  void ChooseMainMenuItem(const QString& aText);
  // The desktop's restore and minimise commands, seen by the message hook.
  void DoExt_AppRestore(QObject* aReceiver, QEvent* aEvent, bool& aPassOn);
  // "Добавить файл" (fm_UMain_AddTorrent.cpp).
  void aAddTorrentExecute();
  // The whole add: TorrentFile naming an existing file skips the open-file dialog; a
  // non-empty DestDir is proposed as the destination.
  void AddNewTorrent(const QString& TorrentFile, const QString& DestDir);
  // Runs aThen from the event loop once no background refresh runs, or after 2 s at the
  // latest; the window goes on meanwhile.
  void AfterInnerRefresh(std::function<void()> aThen);
  // The nearest torrent panel among aControl's ancestors (aControl itself not included).
  static TTorrentPanel* FindParentTorrentPanel(QWidget* aControl);

 protected:
  void FormShow() override;
  void LayoutClient() override;
  void closeEvent(QCloseEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  void keyReleaseEvent(QKeyEvent* aEvent) override;

 private:
  // The window's components: widgets, actions, menus, timers. Each one's object name is its
  // name here (tests find them by it).
  struct TWidgets {
    QPushButton* btn_Settings = nullptr;
    TPanel* Panel3 = nullptr;  // status strip
    TPanel* pnl_LDown = nullptr;
    QLabel* LTotDownload = nullptr;
    TPanel* LayTotalDownload = nullptr;
    TPanel* pnl_LUp = nullptr;
    TPanel* LayTotalUpload = nullptr;
    QLabel* LTotUpload = nullptr;
    QAction* aDeleteAll = nullptr;
    QAction* aStartAll = nullptr;
    QAction* aStopAll = nullptr;
    QAction* aAddTorrent = nullptr;
    QMenu* PanelPopup = nullptr;
    QAction* NOpenFolder = nullptr;
    QAction* NLaunchFile = nullptr;
    QAction* NPauseResumeTorrent = nullptr;
    QAction* NDeleteTorrent = nullptr;
    QAction* NShowFiles = nullptr;
    QTimer* TimerRefresher = nullptr;
    QTimer* tmrHome2 = nullptr;
    QFileDialog* OpenDialog = nullptr;  // made once the stored torrents are back (CreateOpenDialog)
    TPanel* PMain = nullptr;            // tool bar
    QPushButton* BAddTorrent = nullptr;
    QPushButton* BStopAll = nullptr;
    QPushButton* BStartAll = nullptr;
    QPushButton* BDeleteAll = nullptr;
    TBitmapListAnimation* TempBLA = nullptr;
    TPanel* pnl_Loading = nullptr;
    TRectangle* Rect_Loading = nullptr;
    QLabel* Lb_Loading = nullptr;
    TRectangle* Rectangle_BT_Cont = nullptr;
    TRectangle* Rectangle_Contents = nullptr;
    TnTrayIcon* nTrayIcon1 = nullptr;
    QMenu* pmMain = nullptr;
    QAction* miOpen = nullptr;
    QAction* miUpdates = nullptr;
    QAction* miSettings = nullptr;
    QAction* miService = nullptr;
    QAction* miDownloadsInfo = nullptr;
    QAction* miHelp = nullptr;
    QAction* miAbout = nullptr;
    QAction* mi_Br1 = nullptr;
    QAction* miClose = nullptr;
    // Made with the first showing; freed before the torrent list model.
    TPanelCollection* PanelCollection = nullptr;
    TWaitControl* Wait = nullptr;
    // Made on the first press on a panel, kept until the window goes.
    TFormPPMenu* FormPPMenu = nullptr;
  };

  void FormCreate();
  void AddStorageTrouble(const QString& aText);
  // Tells the user, once, what opening the databases found (damage, a kept copy, nothing
  // saved); runs from the event loop once the list is restored.
  void ShowStorageTrouble();
  // Keeps the window's rectangle in the settings, once the window has been placed; a
  // failure to write it is noted, never raised.
  void StoreMainRect();
  // The stored rectangle; where the window stands when it cannot be read.
  QRect StoredMainRect();
  void CreateComponents();
  // The logo's clicks and the hidden minimise button (fm_UMain_Window.cpp).
  void BindWindowHandlers();
  void CreateMenus();
  void SetCaptions();
  void CreateOpenDialog();
  void ApplyStyleLookup();
  // The second half of the first showing, once the model holds the restored collection.
  void CollectionRestored(bool aMade);
  void PanelsFilled(bool aFilled);
  // The end of the first showing: the saved totals, the refresh timer, a waiting close.
  void RestoreEnded();
  // The refresh's end: stops the timer and waits for a running refresh.
  void StopRefreshing();
  void PlaceTotals();
  // The rectangle as it is while its caption bar lies wholly on the screens' work areas;
  // otherwise wholly on the work area of the screen that has most of it, moved as little as
  // may be, or in the middle of the primary screen when it lies off every screen.
  static QRect OnSomeScreen(const QRect& aRect);

  // Refresh tick and overlay timer (fm_UMain_Tick.cpp).
  void TimerRefresherTimer();
  // The status strip's two speeds, from the totals the model has just raised.
  void ShowTotals(const TTotalCollectionRec& aTotals);
  void tmrHome2Timer();
  // The power-off countdown's answer (a TModalResult): Ok powers the computer off.
  void ShutdownAnswered(int aResult);

  // Hiding, closing and hand-over (fm_UMain_Window.cpp).
  void ShowUpWindow();
  void DoExt_Show(TMessage& aMessage, bool& aPassOn);
  bool FormCloseQuery();
  void FormClose();
  void FormDestroy();
  void miOpenClick();
  void miUpdatesClick();
  void miServiceClick();
  void miHelpClick();
  // A download stopped on an error: with the window hidden to the tray icon, the icon says
  // so (the panel shows it to a window in view).
  void TorrentStoppedByError(const TTorrentTrackerPtr& aTorrent, const QString& aText);
  void nTrayIcon1Click(QObject* Sender);
  void nTrayIcon1BeforeShowPopup(QObject* Sender, int& x, int& y);
  void imgLogoClick();
  void imgLogoDblClick();
  // The gear in the caption bar: the main menu at the cursor, without "Менеджер закачек".
  void btn_SettingsClick();
  // The minimise button, when shown: minimises the window.
  void btn_MinimizeClick();
  void btn_CloseClick();

  // Tool-bar commands and panel events (fm_UMain_Commands.cpp).
  void aDeleteAllExecute();
  void aStartAllExecute();
  void aStopAllExecute();
  // A panel's delete button: asks, then deletes the torrent (with or without its files).
  void BeforePanelDelete(TTorrentTrackerPtr aTorrent, const QString& aName);
  // False vetoes the click: while a command runs, or a resume over the limit of active downloads.
  bool StartStopPanelEvent(QObject* Sender, TTorrentPanel* sndPanel, TStartStop aAction);
  // The commands' availability.
  void SetupCommands();
  // Takes the window for a command; false when another one has it.
  bool EnterCommand();
  void LeaveCommand();
  // Runs aWork now when no command is busy; otherwise from the event loop once the last
  // busy command has ended.
  void RunWhenIdle(std::function<void()> aWork);
  // Shows a message without waiting; the running command ends once it has closed.
  void LeaveCommandWhenRead(TMessageKind aKind, const QString& aCaption, const QString& aText);
  // The overlay of a deletion, with the refresh stopped; then the deletion itself, after
  // which the overlay goes and the refresh runs again.
  void ShowDeleting(const QString& aText);
  // "Запустить все" (aPause false) or "Остановить все" once the command holds the window.
  void RunPauses(bool aPause);
  void AfterPanelDelete(const std::function<void()>& aDelete);
  friend class TCommandScope;

  // Adding a torrent (fm_UMain_AddTorrent.cpp).
  void aAddTorrentUpdate();

  // The panels' mouse handler and menu (fm_UMain_PanelMenu.cpp).
  void PanelMouseDown(TTorrentPanel* Sender, QMouseEvent* aEvent);
  // Opens aPanel's menu with its top-left corner at aAt (on screen); nothing while a
  // command runs.
  void OpenPanelMenu(TTorrentPanel* aPanel, const QPointF& aAt);
  // The main menu from the keyboard (F10, or Alt pressed and released alone): the gear's
  // menu, below the gear, its first item chosen.
  void OpenMainMenuByKeyboard();

  // The dialogs of the main menu (fm_UMain_Dialogs.cpp).
  void miSettingsClick();
  void miDownloadsInfoClick();
  void miAboutClick();

  TWidgets FUi;

  bool NeedToClose = false;
  bool f_HomeFlag = true;
  std::unique_ptr<TProgramParams> ProgramParams;
  // The torrents, their refresh and the run's totals; the list shows it and the window sends
  // it every command (the list sends none). Made before the window and freed after the list,
  // which frees the torrent collection (ending a real run).
  TTorrentListModel* const TorrentModel;  // not owned
  bool do_iiNFlag = false;
  bool do_appFlag = false;
  // Whether the refresh tick has placed the window (the timer's tag in the layout).
  int TimerRefresherTag = 0;

  bool FRestoreDone = false;
  bool FRestoring = false;
  bool FCloseQueued = false;
  QString FStorageTrouble;
  TRestore FRestore;
  bool FCommandBusy = false;
  std::vector<std::function<void()>> FIdleWork;
  std::shared_ptr<TAddTorrentFlow> FAddFlow;
  bool FAltAlone = false;  // Alt is down and no other key came meanwhile
};

// Holds the window busy for one command; Taken() is false when another command already runs.
class TCommandScope {
 public:
  explicit TCommandScope(TFMain& aWindow) : fWindow(aWindow), fTaken(aWindow.EnterCommand()) {}
  ~TCommandScope() {
    if (fTaken) fWindow.LeaveCommand();
  }
  TCommandScope(const TCommandScope&) = delete;
  TCommandScope& operator=(const TCommandScope&) = delete;
  bool Taken() const { return fTaken; }

 private:
  TFMain& fWindow;
  bool fTaken;
};

// The one main window of the run.
extern TFMain* FMain;
