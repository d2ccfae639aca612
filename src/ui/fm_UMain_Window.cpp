// Hiding, closing and the hand-over of the main window.
//
// The window lives in the notification area: its close button and the desktop's close
// command hide it, and only the menu's "Закрыть" ends the program. Whenever the window is
// hidden, the tray icon is shown, since a hidden window has no taskbar entry here; on a
// desktop without a notification area the window is minimised instead, so that it keeps
// its taskbar entry. A second start of the program (message 1110) and the desktop's
// restore and minimise commands are answered after the message hook has returned.
#include <exception>
#include <functional>
#include <typeinfo>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "common/TracePoint.h"
#include "common/Updater.h"
#include "common/u_MMFClass.h"
#include "common/u_wmadExcept.h"
#include "components/FMX_MessagesHook.h"
#include "components/nFMX_Trayicon.h"
#include "platform/TCrashReport.h"
#include "platform/TWinMessages.h"
#include "torrent/UProgramData.h"
#include "torrent/UProgramParams.h"
#include "ui/UPanelCollection.h"
#include "ui/dlg_TorrMessage.h"
#include "ui/fm_UMain.h"

namespace {

const QString kStoppedByErrorTitle = QStringLiteral("Загрузка остановлена");

constexpr quint32 WM_SYSCOMMAND = 274;
constexpr quint32 SC_MINIMIZE = 61472;
constexpr quint32 SC_RESTORE = 61728;

bool SettingsOpen() {
  return ProgramData && ProgramData->ProgConnection.isOpen();
}

bool TrayUsable(TnTrayIcon* aIcon) {
  return aIcon && aIcon->Backend().Available();
}

// Takes the window off the screen and keeps it reachable: its tray icon comes up, or, with
// no notification area, the window only goes down to the taskbar.
void HideWindow(QWidget& aWindow, TnTrayIcon* aIcon) {
  if (!TrayUsable(aIcon)) {
    if (!aWindow.isMinimized()) aWindow.showMinimized();
    return;
  }
  aWindow.hide();
  if (!aIcon->Visible()) aIcon->Show();
}

// The desktop's command behind a change of the window's state: minimising or restoring.
quint32 CommandOf(const QWindowStateChangeEvent& aEvent, const QWidget& aWindow) {
  const bool was = aEvent.oldState() & Qt::WindowMinimized;
  const bool is = aWindow.windowState() & Qt::WindowMinimized;
  if (is && !was) return SC_MINIMIZE;
  if (was && !is) return SC_RESTORE;
  return 0;
}

// The logo in the caption bar: a click opens the main menu, a double click the
// recommendation. The menu waits out the double-click time: opened at the first press, it
// would take the second press of a double click for itself.
class TLogoClicks final : public QObject {
 public:
  TLogoClicks(QObject* aOwner, std::function<void()> aClick, std::function<void()> aDblClick)
      : QObject(aOwner), FDblClick(std::move(aDblClick)) {
    FPending.setSingleShot(true);
    connect(&FPending, &QTimer::timeout, this, std::move(aClick));
  }

  bool eventFilter(QObject*, QEvent* aEvent) override {
    const bool left =
        (aEvent->type() == QEvent::MouseButtonPress || aEvent->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton;
    if (!left) return false;
    if (aEvent->type() == QEvent::MouseButtonDblClick) {
      FPending.stop();
      FDblClick();
    } else if (FPending.isActive()) {
      FPending.stop();  // the second press of a double click: its double click follows
    } else {
      FPending.start(QApplication::doubleClickInterval());
    }
    return true;
  }

 private:
  std::function<void()> FDblClick;
  QTimer FPending;  // a click waiting to learn whether it is the first of a double click
};

}  // namespace

void TFMain::BindWindowHandlers() {
  imgLogo->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  imgLogo->installEventFilter(new TLogoClicks(
      this, [this] { imgLogoClick(); }, [this] { imgLogoDblClick(); }));
  disconnect(btn_Minimize, &QPushButton::clicked, nullptr, nullptr);
  connect(btn_Minimize, &QPushButton::clicked, this, &TFMain::btn_MinimizeClick);
}

// ---- hiding and closing ----

void TFMain::btn_CloseClick() {
  TTorrRForm::btn_CloseClick();  // a close request: FormCloseQuery hides the window
  if (!NeedToClose) HideWindow(*this, FUi.nTrayIcon1);
}

bool TFMain::FormCloseQuery() {
  SetTracePoint(QStringLiteral("wLVL11"), QStringLiteral("b_FormCloseQuery"));
  if (NeedToClose) {
    SetTracePoint(QStringLiteral("wLVL11"), QStringLiteral("b_CloseTray"));
    DeletePt(QStringLiteral("wLVL11"));
    return true;
  }
  StoreMainRect();
  SetTracePoint(QStringLiteral("wLVL11"), QStringLiteral("b_CloseHide"));
  HideWindow(*this, FUi.nTrayIcon1);
  SetTracePoint(QStringLiteral("wLVL11"), QStringLiteral("a_CloseHide"));
  DeletePt(QStringLiteral("wLVL11"));
  return false;
}

void TFMain::miCloseClick() {
  SetTracePoint(QStringLiteral("wLVL_T"), QStringLiteral("b_Exit"));
  NeedToClose = true;
  close();
  SetTracePoint(QStringLiteral("wLVL_T"), QStringLiteral("a_Exit"));
}

void TFMain::EndFromOutside() {
  miCloseClick();
}

void TFMain::ChooseMainMenuItem(const QString& aText) {
  for (QAction* item : FUi.pmMain->actions())
    if (item->text() == aText) item->trigger();
  // The tool bar's commands over the whole list, as a click on their buttons.
  for (QAction* item : {FUi.aStartAll, FUi.aStopAll, FUi.aDeleteAll})
    if (item && item->text() == aText && item->isEnabled()) item->trigger();
}

// Only a rectangle the user has seen is kept: the window's place and size count once the
// refresh tick has put it at the stored rectangle. A minimised window keeps the rectangle
// stored when it went down.
void TFMain::StoreMainRect() {
  if (TimerRefresherTag == 0 || isMinimized() || !ProgramParams || !SettingsOpen()) return;
  try {
    ProgramParams->SetMainRect(QRect(x(), y(), width(), height()));
  } catch (const std::exception&) {
    SetTracePoint(QStringLiteral("wLVL_ERR"), QStringLiteral("StoreMainRect"));
  }
}

QRect TFMain::StoredMainRect() {
  try {
    if (ProgramParams) return ProgramParams->MainRect();
  } catch (const std::exception&) {
    SetTracePoint(QStringLiteral("wLVL_ERR"), QStringLiteral("StoredMainRect"));
  }
  return QRect(x(), y(), width(), height());
}

// Every orderly end ("Закрыть", the window's close, an end from outside) runs here. Each
// step stands on its own: one that fails leaves the others to run. The refresh ends before
// anything it reads is freed; the window's rectangle and the run's totals are kept while
// the settings database is open.
void TFMain::FormClose() {
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("b_Dest"));
  CatchAndReport([this] { StopRefreshing(); });
  StoreMainRect();
  if (FUi.PanelCollection && FRestoreDone && ProgramParams && SettingsOpen()) {
    SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("b_Dest_SaveParams"));
    const TTotalCollectionRec& total = TorrentModel->TotalRec();
    TStoredTotals stored;
    stored.DownSize = static_cast<double>(total.DownSize);
    stored.UpSize = static_cast<double>(total.UpSize);
    stored.Count = total.torCount;
    stored.MaxDownSpeed = static_cast<double>(total.maxDownSpeed);
    stored.MaxUpSpeed = static_cast<double>(total.maxUpSpeed);
    ProgramParams->SaveTotals(stored);
    SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("b_Dest_Params_Free"));
    ProgramParams.reset();
  }
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("a_Dest"));
}

void TFMain::FormDestroy() {
  delete FUi.nTrayIcon1;  // takes the icon out of the notification area
  FUi.nTrayIcon1 = nullptr;
}

// ---- bringing the window back ----

void TFMain::ShowUpWindow() {
  SetTracePoint(QStringLiteral("wLVL_T"), QStringLiteral("FMain.ShowUpWindow"));
  showNormal();
  raise();
  activateWindow();
  if (FUi.nTrayIcon1) {
    SetTracePoint(QStringLiteral("wLVL_Е"), QStringLiteral("FMain.ShowUpWindow_HideIco"));
    FUi.nTrayIcon1->Hide();
    SetTracePoint(QStringLiteral("wLVL_Е"), QStringLiteral("FMain.ShowUpWindow_AA"));
  }
  DeletePt(QStringLiteral("wLVL_T"));
}

void TFMain::nTrayIcon1Click(QObject*) {
  ShowUpWindow();
}

void TFMain::miOpenClick() {
  ShowUpWindow();
}

// ---- menus ----

void TFMain::nTrayIcon1BeforeShowPopup(QObject*, int&, int&) {
  FUi.miOpen->setVisible(true);
}

// The minimise button (hidden unless shown by hand): down to the taskbar, from where the
// desktop's minimise goes on as usual (to the tray icon where there is one).
void TFMain::btn_MinimizeClick() {
  showMinimized();
}

void TFMain::btn_SettingsClick() {
  const QPoint at = FUi.nTrayIcon1 ? FUi.nTrayIcon1->Backend().CursorPos() : QCursor::pos();
  SetTracePoint(QStringLiteral("wLVL_22"), QStringLiteral("m_SettingsClick"));
  try {
    if (FUi.nTrayIcon1) {
      SetTracePoint(QStringLiteral("wLVL_22"), QStringLiteral("m_SettingsClick_1"));
      FUi.miOpen->setVisible(false);
      FUi.nTrayIcon1->Backend().PopupMenu(FUi.pmMain, at);
    }
  } catch (const std::exception& e) {
    SetTracePoint(QStringLiteral("wLVL_22_Err"), QString::fromLatin1(typeid(e).name()) + QLatin1Char(':') +
                                                     QString::fromLocal8Bit(e.what()));
  }
  DeletePt(QStringLiteral("wLVL_22"));
}

void TFMain::TorrentStoppedByError(const TTorrentTrackerPtr& aTorrent, const QString& aText) {
  if (isVisible() || !TrayUsable(FUi.nTrayIcon1) || !FUi.nTrayIcon1->Visible() || !aTorrent) return;
  FUi.nTrayIcon1->BalloonTitle = kStoppedByErrorTitle;
  FUi.nTrayIcon1->BalloonText = aTorrent->Name() + QStringLiteral("\r\n") + aText;
  FUi.nTrayIcon1->IconBalloonType = TBalloonIconType::Error;
  FUi.nTrayIcon1->ShowBallonHint();
}

void TFMain::imgLogoClick() {
  const QPoint at(500, 500);
  if (FUi.nTrayIcon1)
    FUi.nTrayIcon1->Backend().PopupMenu(FUi.pmMain, at);
  else
    FUi.pmMain->popup(at);
}

void TFMain::imgLogoDblClick() {
  ShowRecommendDialog();
}

void TFMain::miHelpClick() {
  SetTracePoint(QStringLiteral("wLVL_T"), QStringLiteral("b_Help"));
  OpenHelpPage();
  SetTracePoint(QStringLiteral("wLVL_T"), QStringLiteral("a_Help"));
}

void TFMain::miServiceClick() {
  SetTracePoint(QStringLiteral("wLVL_Sp"), QStringLiteral("begin"));
  OpenSupportPage();
  DeletePt(QStringLiteral("wLVL_Sp"));
}

void TFMain::miUpdatesClick() {
  if (FMain) CheckUpdatesManual(FMain);
}

// ---- the message hook's handlers ----

// A second start asks this window to come up. The showing runs once the hook has
// returned; more requests meanwhile join the pending one.
void TFMain::DoExt_Show(TMessage& aMessage, bool& aPassOn) {
  if (!MDataHandling || !MDataHandling->FinitFlag || aMessage.Msg != MDataHandling->FMessageID ||
      aMessage.LParam != 0)
    return;
  aPassOn = false;
  if (do_iiNFlag) return;
  do_iiNFlag = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        SetTracePoint(QStringLiteral("wLVL0"), QStringLiteral("MainWindow.HandOver"));
        setVisible(true);
        if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
        do_iiNFlag = false;
      },
      Qt::QueuedConnection);
}

// The desktop's restore and minimise commands, as a numbered WM_SYSCOMMAND message or as
// a change of this window's state. The desktop's own handling runs first; the restore or
// the hiding follows it.
void TFMain::DoExt_AppRestore(QObject* aReceiver, QEvent* aEvent, bool& aPassOn) {
  quint32 command = 0;
  if (aEvent->type() == TWinMessageEvent::EventType()) {
    const auto* message = static_cast<const TWinMessageEvent*>(aEvent);
    if (message->msg != WM_SYSCOMMAND) return;
    command = static_cast<quint32>(message->wParam);
  } else if (aEvent->type() == QEvent::WindowStateChange && aReceiver == this) {
    command = CommandOf(*static_cast<const QWindowStateChangeEvent*>(aEvent), *this);
    if (command == 0) return;
  } else {
    return;
  }
  if (do_appFlag) return;
  do_appFlag = true;
  aPassOn = false;
  QMetaObject::invokeMethod(
      this,
      [this, command] {
        if (command == SC_RESTORE) {
          setVisible(true);
          setWindowState(windowState() & ~Qt::WindowMinimized);
          raise();
        } else if (command == SC_MINIMIZE && !NeedToClose) {
          HideWindow(*this, FUi.nTrayIcon1);
        }
        do_appFlag = false;
      },
      Qt::QueuedConnection);
}
