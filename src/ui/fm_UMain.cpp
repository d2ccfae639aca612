#include "ui/fm_UMain.h"

#include <stdexcept>

#include <QAccessible>
#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QTimer>

#include "common/TPrompt.h"
#include "common/TracePoint.h"
#include "common/u_Utils.h"
#include "common/u_appParams.h"
#include "common/u_appParamsFuncs.h"
#include "common/u_getVersion.h"
#include "common/u_wmadExcept.h"
#include "components/FMX_MessagesHook.h"
#include "components/FMX_Screen.h"
#include "components/Wait_Control.h"
#include "components/nFMX_Trayicon.h"
#include "platform/TCrashReport.h"
#include "torrent/UProgramData.h"
#include "torrent/UProgramParams.h"
#include "ui/UAddTorrentFlow.h"
#include "ui/UBitmapListAnimation.h"
#include "ui/UPanelCollection.h"
#include "ui/UTorrentListAccessible.h"
#include "ui/dlg_AddTorrent.h"
#include "ui/dmt_morvane.h"

TFMain* FMain = nullptr;

namespace {

const QString kFillCaption1 = QStringLiteral("Загрузка списка торрентов");
const QString kFillText1 = QStringLiteral(
    "При загрузке записей по торрентам из списка возникли ошибки!\r\nВозможно, был удален файл программы, "
    "содержащий записи торрентов");
const QString kStorageCaption = QStringLiteral("Сохранение данных программы");
const QString kFillCaption2 = QStringLiteral("Ошибка в списке торрентов");
const QString kFillText2 = QStringLiteral(
    "При повторении ошибки рекомендуется очистить список торрентов\r\nкомандой \"Удалить все\", затем заново "
    "добавить записи по торрентам,\r\nиначе возможна некорректная работа программы!");

// The file dialog is made in two steps this far apart, the first this long after the first
// refresh has handed back: the system's MIME types, which the dialog reads for its files'
// icons, then the dialog.
constexpr int kOpenDialogAfterMs = 50;

// A tool-bar button that shows and runs an action.
void BindAction(QPushButton* aButton, QAction* aAction) {
  auto sync = [aButton, aAction] {
    aButton->setText(aAction->text());
    aButton->setEnabled(aAction->isEnabled());
  };
  sync();
  QObject::connect(aAction, &QAction::changed, aButton, sync);
  QObject::connect(aButton, &QPushButton::clicked, aAction, [aAction] { aAction->trigger(); });
}

QPushButton* MakeToolButton(QWidget* aParent, const QString& aName, const QString& aStyle, int x, int y,
                            int w, int h) {
  auto* b = new QPushButton(aParent);
  b->setObjectName(aName);
  b->setProperty("styleLookup", aStyle);
  // Reached with Tab, never taken by a click.
  b->setFocusPolicy(Qt::TabFocus);
  b->setGeometry(x, y, w, h);
  return b;
}

TPanel* MakePanel(QWidget* aParent, const QString& aName, const QString& aStyle) {
  auto* p = new TPanel(aParent, aName);
  p->SetStyleLookup(aStyle);
  return p;
}

QLabel* MakeTotalLabel(QWidget* aParent, const QString& aName) {
  auto* l = new QLabel(aParent);
  l->setObjectName(aName);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(false);
  return l;
}

}  // namespace

TFMain::TDeps& TFMain::Deps() {
  static TDeps deps{
      [] { return std::unique_ptr<ITrayBackend>(); },
  };
  return deps;
}

TFMain::TFMain(TTorrentListModel& aModel, TRestore aRestore, QObject* aOwner)
    : TTorrRForm(aOwner), TorrentModel(&aModel), FRestore(std::move(aRestore)) {
  FMain = this;
  // Windows without an owner are placed on the work area of this window's screen.
  fmxscreen::SetMainWindow(this);
  setObjectName(QStringLiteral("FMain"));
  SetAccessibleRole(QAccessible::Window);
  // A screen reader meets the torrent list as one list with an item per torrent.
  InstallTorrentListAccessibility();
  CreateComponents();
  // The status strip shows the totals of the refresh that has just handed back.
  connect(TorrentModel, &TTorrentListModel::TotalsChanged, this, &TFMain::ShowTotals);
  FormCreate();
}

TFMain::~TFMain() {
  StopRefreshing();
  // Out of reach first: an add waiting for a refresh's end is let go with the list and
  // finishes without it.
  TPanelCollection* list = FUi.PanelCollection;
  FUi.PanelCollection = nullptr;
  delete list;
  // The model outlives the window: nothing it says reaches the window from here on.
  TorrentModel->disconnect(this);
  if (TFmxMessageHook::OnUserMessage || TFmxMessageHook::OnAnyMessage) {
    TFmxMessageHook::OnUserMessage = nullptr;
    TFmxMessageHook::OnAnyMessage = nullptr;
  }
  FormDestroy();
  if (FMain == this) FMain = nullptr;
}

void TFMain::CreateComponents() {
  // The gear (its picture comes with the style) opens the main menu; it stands beside the
  // close button at every size.
  FUi.btn_Settings = new QPushButton(pnl_mvCaption);
  FUi.btn_Settings->setObjectName(QStringLiteral("btn_Settings"));
  FUi.btn_Settings->setProperty("styleLookup", QStringLiteral("btn_settingsstyle"));
  FUi.btn_Settings->setFocusPolicy(Qt::NoFocus);
  FUi.btn_Settings->resize(22, 22);
  FUi.btn_Settings->setToolTip(QStringLiteral("Главное меню"));
  FUi.btn_Settings->setAccessibleName(QStringLiteral("Главное меню"));
  connect(FUi.btn_Settings, &QPushButton::clicked, this, &TFMain::btn_SettingsClick);
  AddCaptionButton(FUi.btn_Settings);
  disconnect(btn_Close, &QPushButton::clicked, nullptr, nullptr);
  connect(btn_Close, &QPushButton::clicked, this, &TFMain::btn_CloseClick);

  FUi.aDeleteAll = new QAction(QStringLiteral("Удалить все"), this);
  FUi.aStartAll = new QAction(QStringLiteral("Запустить все"), this);
  FUi.aStopAll = new QAction(QStringLiteral("Остановить все"), this);
  FUi.aAddTorrent = new QAction(QStringLiteral("Добавить файл"), this);
  FUi.aDeleteAll->setObjectName(QStringLiteral("aDeleteAll"));
  FUi.aStartAll->setObjectName(QStringLiteral("aStartAll"));
  FUi.aStopAll->setObjectName(QStringLiteral("aStopAll"));
  FUi.aAddTorrent->setObjectName(QStringLiteral("aAddTorrent"));
  for (QAction* a : {FUi.aDeleteAll, FUi.aStartAll, FUi.aStopAll, FUi.aAddTorrent}) a->setEnabled(false);
  connect(FUi.aDeleteAll, &QAction::triggered, this, &TFMain::aDeleteAllExecute);
  connect(FUi.aStartAll, &QAction::triggered, this, &TFMain::aStartAllExecute);
  connect(FUi.aStopAll, &QAction::triggered, this, &TFMain::aStopAllExecute);
  connect(FUi.aAddTorrent, &QAction::triggered, this, &TFMain::aAddTorrentExecute);
  FUi.aAddTorrent->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  FUi.aAddTorrent->setShortcutContext(Qt::WindowShortcut);
  addAction(FUi.aAddTorrent);

  FUi.PMain = MakePanel(pnl_Client, QStringLiteral("PMain"), QStringLiteral("topbarstyle"));
  FUi.Rectangle_Contents = new TRectangle(FUi.PMain, QStringLiteral("Rectangle_Contents"));
  FUi.Rectangle_Contents->Fill = Qt::transparent;
  FUi.Rectangle_Contents->Stroke = QColor(0xC8, 0xC4, 0xC4);
  FUi.Rectangle_Contents->RoundTop = false;
  FUi.Rectangle_Contents->XRadius = FUi.Rectangle_Contents->YRadius = 3;
  FUi.BAddTorrent = MakeToolButton(FUi.PMain, QStringLiteral("BAddTorrent"),
                                   QStringLiteral("addfilebuttonstyle"), 9, 5, 136, 22);
  FUi.BDeleteAll = MakeToolButton(FUi.PMain, QStringLiteral("BDeleteAll"), QStringLiteral("menubuttonstyle"),
                                  185, 5, 120, 22);
  FUi.BStartAll = MakeToolButton(FUi.PMain, QStringLiteral("BStartAll"), QStringLiteral("menubuttonstyle"),
                                 313, 5, 120, 22);
  FUi.BStopAll = MakeToolButton(FUi.PMain, QStringLiteral("BStopAll"), QStringLiteral("menubuttonstyle"), 441,
                                5, 120, 22);
  BindAction(FUi.BAddTorrent, FUi.aAddTorrent);
  BindAction(FUi.BDeleteAll, FUi.aDeleteAll);
  BindAction(FUi.BStartAll, FUi.aStartAll);
  BindAction(FUi.BStopAll, FUi.aStopAll);

  FUi.Panel3 = MakePanel(pnl_Client, QStringLiteral("Panel3"), QStringLiteral("labelstyle"));
  FUi.Rectangle_BT_Cont = new TRectangle(FUi.Panel3, QStringLiteral("Rectangle_BT_Cont"));
  FUi.Rectangle_BT_Cont->Fill = Qt::transparent;
  FUi.Rectangle_BT_Cont->Stroke = QColor(0xC8, 0xC4, 0xC4);
  FUi.pnl_LDown = MakePanel(FUi.Panel3, QStringLiteral("pnl_LDown"), QStringLiteral("labelstyle"));
  FUi.LayTotalDownload =
      MakePanel(FUi.pnl_LDown, QStringLiteral("LayTotalDownload"), QStringLiteral("arrowbottom"));
  FUi.LTotDownload = MakeTotalLabel(FUi.pnl_LDown, QStringLiteral("LTotDownload"));
  FUi.pnl_LUp = MakePanel(FUi.Panel3, QStringLiteral("pnl_LUp"), QStringLiteral("labelstyle"));
  FUi.LayTotalUpload = MakePanel(FUi.pnl_LUp, QStringLiteral("LayTotalUpload"), QStringLiteral("arrowtop"));
  FUi.LTotUpload = MakeTotalLabel(FUi.pnl_LUp, QStringLiteral("LTotUpload"));
  FUi.LTotDownload->setText(QStringLiteral("Общая загрузка: ") + FormatSpeed(0));
  FUi.LTotUpload->setText(QStringLiteral("Общая отдача: ") + FormatSpeed(0));

  FUi.PanelPopup = new QMenu(this);
  FUi.PanelPopup->setObjectName(QStringLiteral("PanelPopup"));
  FUi.NOpenFolder = FUi.PanelPopup->addAction(QStringLiteral("NOpenFolder"));
  FUi.NLaunchFile = FUi.PanelPopup->addAction(QStringLiteral("NLaunchFile"));
  FUi.NPauseResumeTorrent = FUi.PanelPopup->addAction(QStringLiteral("NPauseResumeTorrent"));
  FUi.NDeleteTorrent = FUi.PanelPopup->addAction(QStringLiteral("NDeleteTorrent"));
  FUi.NShowFiles = FUi.PanelPopup->addAction(QStringLiteral("NShowFiles"));
  FUi.NOpenFolder->setObjectName(QStringLiteral("NOpenFolder"));
  FUi.NLaunchFile->setObjectName(QStringLiteral("NLaunchFile"));
  FUi.NPauseResumeTorrent->setObjectName(QStringLiteral("NPauseResumeTorrent"));
  FUi.NDeleteTorrent->setObjectName(QStringLiteral("NDeleteTorrent"));
  FUi.NShowFiles->setObjectName(QStringLiteral("NShowFiles"));

  FUi.TimerRefresher = new QTimer(this);
  FUi.TimerRefresher->setObjectName(QStringLiteral("TimerRefresher"));
  FUi.TimerRefresher->setInterval(300);
  connect(FUi.TimerRefresher, &QTimer::timeout, this, &TFMain::TimerRefresherTimer);
  FUi.tmrHome2 = new QTimer(this);
  FUi.tmrHome2->setObjectName(QStringLiteral("tmrHome2"));
  FUi.tmrHome2->setInterval(800);
  connect(FUi.tmrHome2, &QTimer::timeout, this, &TFMain::tmrHome2Timer);

  FUi.TempBLA = new TBitmapListAnimation(this);
  FUi.TempBLA->setObjectName(QStringLiteral("TempBLA"));
  FUi.TempBLA->AnimationCount = 8;
  FUi.TempBLA->Duration = 1.0;
  FUi.TempBLA->Loop = true;

  FUi.pnl_Loading = MakePanel(pnl_Client, QStringLiteral("pnl_Loading"), QStringLiteral("loadingstyle"));
  FUi.pnl_Loading->hide();
  FUi.Rect_Loading = new TRectangle(FUi.pnl_Loading, QStringLiteral("Rect_Loading"));
  FUi.Rect_Loading->Fill = QColor(0xE2, 0xEF, 0xEB);
  FUi.Rect_Loading->Stroke = QColor(0x64, 0x95, 0xED);
  FUi.Lb_Loading = new QLabel(QStringLiteral("Подождите, загружаем список торрентов..."), FUi.pnl_Loading);
  FUi.Lb_Loading->setObjectName(QStringLiteral("Lb_Loading"));
  FUi.Lb_Loading->setAlignment(Qt::AlignCenter);
  FUi.Lb_Loading->setWordWrap(true);
  QFont lf = FUi.Lb_Loading->font();
  lf.setPixelSize(16);
  FUi.Lb_Loading->setFont(lf);

  CreateMenus();
  BindWindowHandlers();
  SetupCommands();
}

void TFMain::CreateMenus() {
  FUi.pmMain = new QMenu(this);
  FUi.pmMain->setObjectName(QStringLiteral("pmMain"));
  FUi.miOpen = FUi.pmMain->addAction(QStringLiteral("Менеджер закачек"));
  FUi.miUpdates = FUi.pmMain->addAction(QStringLiteral("Проверить обновления"));
  FUi.miSettings = FUi.pmMain->addAction(QStringLiteral("Настройки"));
  FUi.miService = FUi.pmMain->addAction(QStringLiteral("Тех. поддержка"));
  FUi.miDownloadsInfo = FUi.pmMain->addAction(QStringLiteral("Информация по закачкам"));
  FUi.miHelp = FUi.pmMain->addAction(QStringLiteral("Справка"));
  FUi.miAbout = FUi.pmMain->addAction(QStringLiteral("О программе"));
  FUi.mi_Br1 = FUi.pmMain->addSeparator();
  FUi.miClose = FUi.pmMain->addAction(QStringLiteral("Закрыть"));
  FUi.miOpen->setObjectName(QStringLiteral("miOpen"));
  FUi.miUpdates->setObjectName(QStringLiteral("miUpdates"));
  FUi.miSettings->setObjectName(QStringLiteral("miSettings"));
  FUi.miService->setObjectName(QStringLiteral("miService"));
  FUi.miDownloadsInfo->setObjectName(QStringLiteral("miDownloadsInfo"));
  FUi.miHelp->setObjectName(QStringLiteral("miHelp"));
  FUi.miAbout->setObjectName(QStringLiteral("miAbout"));
  FUi.mi_Br1->setObjectName(QStringLiteral("mi_Br1"));
  FUi.miClose->setObjectName(QStringLiteral("miClose"));
  connect(FUi.miOpen, &QAction::triggered, this, &TFMain::miOpenClick);
  connect(FUi.miUpdates, &QAction::triggered, this, &TFMain::miUpdatesClick);
  connect(FUi.miSettings, &QAction::triggered, this, &TFMain::miSettingsClick);
  connect(FUi.miService, &QAction::triggered, this, &TFMain::miServiceClick);
  connect(FUi.miDownloadsInfo, &QAction::triggered, this, &TFMain::miDownloadsInfoClick);
  connect(FUi.miHelp, &QAction::triggered, this, &TFMain::miHelpClick);
  connect(FUi.miAbout, &QAction::triggered, this, &TFMain::miAboutClick);
  connect(FUi.miClose, &QAction::triggered, this, &TFMain::miCloseClick);
  // The usual key to end a program, shown beside the item; it works while the window is active.
  FUi.miClose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  FUi.miClose->setShortcutContext(Qt::WindowShortcut);
  addAction(FUi.miClose);

  std::unique_ptr<ITrayBackend> backend = Deps().MakeTrayBackend ? Deps().MakeTrayBackend() : nullptr;
  FUi.nTrayIcon1 = new TnTrayIcon(this, std::move(backend));
  FUi.nTrayIcon1->setObjectName(QStringLiteral("nTrayIcon1"));
  FUi.nTrayIcon1->IconResName = QStringLiteral("TrayIcon");
  FUi.nTrayIcon1->IconBalloonType = TBalloonIconType::None;
  FUi.nTrayIcon1->PopUpMenu = FUi.pmMain;
  FUi.nTrayIcon1->OnClick = [this](QObject* s) { nTrayIcon1Click(s); };
  FUi.nTrayIcon1->OnBeforeShowPopup = [this](QObject* s, int& x, int& y) {
    nTrayIcon1BeforeShowPopup(s, x, y);
  };
}

void TFMain::FormCreate() {
  const QString version = GetAppVersion(3);
  f_HomeFlag = true;
  SetTracePoint(QStringLiteral("Version_"), version);
  SetTracePoint(QStringLiteral("USER_INFO"), GetUserInfoStr(1));
  SetTracePoint(QStringLiteral("OS_INFO"), GetOSInfoStr(1));
  QString utc;
  try {
    utc = QLocale().toString(LocalTimeToUTC(QDateTime::currentDateTime()), QLocale::ShortFormat);
  } catch (...) {
    utc.clear();
  }
  // A user whose name cannot be read (no passwd entry, no USER) is named as in the user
  // info.
  QString userName;
  try {
    userName = GetWinUserName();
  } catch (...) {
    userName = QStringLiteral("err_getUser");
  }
  if (wTrace)
    wTrace->SetBugReportName(QStringLiteral("MorvaneTorrent|") + version + QLatin1Char('|') + userName +
                             QLatin1Char('|') + utc);
  SetTracePoint(QStringLiteral("wLVL0"), QStringLiteral("FMain.Create"));
  SetTracePoint(QStringLiteral("wLVL0"), QStringLiteral("FMain.Create_beforeStyle_Create"));

  NeedToClose = false;
  SetCaptions();

  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.Create_b_TrayIcon"));
  FUi.nTrayIcon1->SeparateTrayWndFlag = true;
  FUi.nTrayIcon1->Show();
  FUi.nTrayIcon1->Hide();

  QFont bold = FUi.pmMain->font();
  bold.setBold(true);
  FUi.miOpen->setFont(bold);
  FUi.miOpen->setVisible(false);

  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.Create_b_ProgramParams"));
  ProgramParams = std::make_unique<TProgramParams>(ProgramData);

  SetHeight(Height() + 1);
  SetHeight(Height() - 1);
  Constraints().Setdata(600, 1600, 300, 1200);
  SetResized(true);
  SetLoadingState(true);
  SetCaptionText(AppParams ? AppParams->appCaption : QStringLiteral("MorvaneTorrent"));
  // The first frame stands at the stored rectangle: the first tick's placement then finds
  // the window there already.
  const QRect first = OnSomeScreen(StoredMainRect());
  SetBounds(first.x(), first.y(), first.width(), first.height());

  FUi.Wait = new TWaitControl(this);
  FUi.Wait->setObjectName(QStringLiteral("Wait"));
  FUi.Wait->Title()->setText(QStringLiteral("Подождите пожалуйста..."));
  FUi.Wait->hide();

  do_iiNFlag = false;
  do_appFlag = false;
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("a_FMain.Create"));
}

void TFMain::AddStorageTrouble(const QString& aText) {
  if (aText.isEmpty()) return;
  if (!FStorageTrouble.isEmpty()) FStorageTrouble += QStringLiteral("\r\n\r\n");
  FStorageTrouble += aText;
}

void TFMain::ShowStorageTrouble() {
  if (FStorageTrouble.isEmpty()) return;
  if (!EnterCommand()) {
    QTimer::singleShot(500, this, &TFMain::ShowStorageTrouble);
    return;
  }
  const QString text = FStorageTrouble;
  FStorageTrouble.clear();
  SetTracePoint(QStringLiteral("wLVL_Store"), QStringLiteral("shown"));
  // The window stays taken until the message has been read.
  if (!CatchAndReport([&] { LeaveCommandWhenRead(TMessageKind::Warning, kStorageCaption, text); }))
    LeaveCommand();
}

// The file dialog costs tens of milliseconds to make: it is made after the list is up, not
// inside the creation nor on the way to the first look at the torrents. Until it is shown
// it must stay unheard: a screen reader would otherwise be told of a focus in its side panel
// ("Компьютер") although no dialog is on screen. So it is made with the reader's events held
// back, and kept disabled while hidden: a disabled widget takes no focus, and its item views
// then never make an item current, which Qt announces as a focus.
void TFMain::CreateOpenDialog() {
  if (FUi.OpenDialog) return;
  const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
  FUi.OpenDialog = new QFileDialog(this);
  FUi.OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
  TAddTorrentFlow::SetUpOpenDialog(FUi.OpenDialog);
  FUi.OpenDialog->setEnabled(false);
  QAccessible::installUpdateHandler(before);
}

void TFMain::SetCaptions() {
  FUi.aDeleteAll->setText(QStringLiteral("Удалить все"));
  FUi.aStopAll->setText(QStringLiteral("Остановить все"));
  FUi.aStartAll->setText(QStringLiteral("Запустить все"));
  FUi.aAddTorrent->setText(QStringLiteral("Добавить файл"));
  QString version = GetExeFileVersion();
  version.chop(2);
  setWindowTitle(QStringLiteral("Morvane Torrent v%1").arg(version));
}

void TFMain::ApplyStyleLookup() {
  SetTracePoint(QStringLiteral("wLVL_AL"), QStringLiteral("b_FMain.ApplyStyleLookup"));
  // Setting an equal sheet would still restyle every panel: only a change is applied.
  if (TorrStyle_DM && styleSheet() != TorrStyle_DM->StyleBook_A()) setStyleSheet(TorrStyle_DM->StyleBook_A());
  DeletePt(QStringLiteral("wLVL_AL"));
}

void TFMain::SetLoadingState(bool aVisible) {
  if (FUi.pnl_Loading->isVisible() == aVisible && (aVisible || FUi.pnl_Loading->isHidden())) return;
  if (aVisible) {
    FUi.pnl_Loading->setGeometry(pnl_Client->rect());
    FUi.pnl_Loading->show();
    FUi.pnl_Loading->raise();
  } else {
    FUi.pnl_Loading->hide();
  }
}

void TFMain::LayoutClient() {
  const int w = pnl_Client->width();
  const int h = pnl_Client->height();
  FUi.PMain->setGeometry(1, 1, std::max(0, w - 2), 32);
  FUi.Rectangle_Contents->setGeometry(FUi.PMain->rect());
  FUi.Panel3->setGeometry(0, std::max(0, h - 21), w, 21);
  FUi.Rectangle_BT_Cont->setGeometry(8, 0, std::max(0, w - 16), 1);
  PlaceTotals();
  if (FUi.PanelCollection)
    FUi.PanelCollection->setGeometry(1, 34, std::max(0, w - 2), std::max(0, h - 34 - 22));
  if (!FUi.pnl_Loading->isHidden()) FUi.pnl_Loading->setGeometry(pnl_Client->rect());
  FUi.Rect_Loading->setGeometry(FUi.pnl_Loading->rect());
  FUi.Lb_Loading->setGeometry(FUi.pnl_Loading->rect().adjusted(10, 10, -10, -10));
}

// The two totals stand at the right of the status strip, the upload 41 from the right
// edge; each holder has room for the longest speed text ("Общая загрузка: 1023.99 Mb/s").
void TFMain::PlaceTotals() {
  constexpr int kHolder = 215;
  const int w = FUi.Panel3->width();
  FUi.pnl_LUp->setGeometry(std::max(0, w - 41 - kHolder), 1, kHolder, 20);
  FUi.pnl_LDown->setGeometry(std::max(0, FUi.pnl_LUp->x() - 10 - kHolder), 1, kHolder, 20);
  FUi.LayTotalDownload->setGeometry(0, 1, 19, 19);
  FUi.LTotDownload->setGeometry(21, 0, kHolder - 21, 20);
  FUi.LayTotalUpload->setGeometry(0, 1, 19, 19);
  FUi.LTotUpload->setGeometry(21, 0, kHolder - 21, 20);
}

// ---- first showing ----

void TFMain::FormShow() {
  TTorrRForm::FormShow();
  ApplyStyleLookup();
  if (!f_HomeFlag || FRestoring) return;
  FRestoring = true;
  SetTracePoint(QStringLiteral("wLVL0"), QStringLiteral("FMain.FormShow"));
  TFmxMessageHook::OnUserMessage = [this](TMessage& m, bool& pass) { DoExt_Show(m, pass); };
  TFmxMessageHook::OnAnyMessage = [this](QObject* r, QEvent* e, bool& pass) { DoExt_AppRestore(r, e, pass); };
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.FormShow_b1"));

  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.C_b_PanelCollection"));
  FUi.PanelCollection =
      new TPanelCollection(this, pnl_Client, *TorrentModel, FUi.TempBLA,
                           [this](TTorrentPanel* p, QMouseEvent* e) { PanelMouseDown(p, e); });
  connect(FUi.PanelCollection, &TPanelCollection::DeleteAsked, this, &TFMain::BeforePanelDelete);
  connect(FUi.PanelCollection, &TPanelCollection::StoppedByError, this, &TFMain::TorrentStoppedByError);
  connect(FUi.PanelCollection, &TPanelCollection::MenuAsked, this, [this](TTorrentPanel* aPanel) {
    OpenPanelMenu(aPanel, aPanel->mapToGlobal(QPointF(aPanel->width() / 3.0, aPanel->height() / 2.0)));
  });
  // Tab goes along the tool bar, into the list, then to the caption's buttons.
  setTabOrder(FUi.BAddTorrent, FUi.BDeleteAll);
  setTabOrder(FUi.BDeleteAll, FUi.BStartAll);
  setTabOrder(FUi.BStartAll, FUi.BStopAll);
  setTabOrder(FUi.BStopAll, FUi.PanelCollection);
  setTabOrder(FUi.PanelCollection, btn_Minimize);
  setTabOrder(btn_Minimize, btn_Close);
  FUi.PanelCollection->show();
  LayoutClient();
  FUi.pnl_Loading->raise();
  // The panels are made while the engine restores, after the overlay's first painting.
  QTimer::singleShot(0, FUi.PanelCollection, &TPanelCollection::PrepareSpares);

  // The stored torrents come back off the main thread; the overlay keeps painting meanwhile.
  // Without a restore the model already holds what the list shows.
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.C_b_TorrentCollection"));
  if (!FRestore) {
    QTimer::singleShot(0, this, [this] { CollectionRestored(true); });
    return;
  }
  QPointer<TFMain> self(this);
  FRestore([self](bool aMade, const QString& aStorageTrouble) {
    if (!self) return;
    self->AddStorageTrouble(aStorageTrouble);
    self->CollectionRestored(aMade);
  });
}

void TFMain::CollectionRestored(bool aMade) {
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.C_b_FillPanelsFromDB"));
  if (!aMade) {
    // The failure has been told; the window still comes up and can be closed.
    PanelsFilled(true);
    return;
  }
  QPointer<TFMain> self(this);
  const bool started = CatchAndReport([&] {
    FUi.PanelCollection->FillPanelsFromDBInSlices([self](bool aFilled) {
      if (self) self->PanelsFilled(aFilled);
    });
  });
  if (!started) PanelsFilled(false);
}

void TFMain::PanelsFilled(bool aFilled) {
  if (aFilled) {
    RestoreEnded();
    return;
  }
  // The restore ends once both messages have been read, 450 ms apart; a close meanwhile
  // waits for it. Whatever fails here, the restore ends.
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.FormShow_Error_homeFillPanel"));
  const QPointer<TFMain> self(this);
  const auto second = [self] {
    if (!self) return;
    const bool shown = CatchAndReport([&] {
      Prompt().OpenTorrMessage(TMessageKind::Warning, kFillCaption2, kFillText2, [self](bool) {
        if (self) self->RestoreEnded();
      });
    });
    if (!shown) self->RestoreEnded();
  };
  const bool shown = CatchAndReport([&] {
    Prompt().OpenTorrMessage(TMessageKind::ErrorOccurred, kFillCaption1, kFillText1, [self, second](bool) {
      if (self) QTimer::singleShot(450, self, second);
    });
  });
  if (!shown) RestoreEnded();
}

void TFMain::RestoreEnded() {
  // The window works with defaults for what cannot be read, and a close that waited for
  // the restore runs.
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.C_a_FillPanelsFromDB"));

  TTotalCollectionRec& total = TorrentModel->TotalRec();
  const TStoredTotals stored = ProgramParams->LoadTotals();
  total.hDownSize = stored.DownSize;
  total.hUpSize = stored.UpSize;
  total.torCount = static_cast<std::int32_t>(std::llround(stored.Count));
  total.maxDownSpeed = stored.MaxDownSpeed;
  total.maxUpSpeed = stored.MaxUpSpeed;
  total.DownSize = total.hDownSize;
  total.UpSize = total.hUpSize;

  int interval = 300;  // the default when the setting cannot be read
  try {
    interval = ProgramParams->RefreshInterval();  // already within 100..60000 ms
  } catch (const std::exception&) {
    SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.FormShow_Error_RefreshInterval"));
  }
  FUi.TimerRefresher->setInterval(interval);
  FUi.TimerRefresher->start();
  // The states of the restored torrents come with the first refresh: it starts at once.
  TorrentModel->StartRefresh();
  // The file dialog is made once the list shows its torrents' states, a moment after the
  // refresh that brought them and in two steps: all at once they would hold the main thread
  // for as long as the three together.
  connect(
      TorrentModel, &TTorrentListModel::TorrentsChanged, this,
      [this] {
        QTimer::singleShot(kOpenDialogAfterMs, this, [this] {
          QMimeDatabase().mimeTypeForName(QStringLiteral("application/x-bittorrent"));
          QTimer::singleShot(kOpenDialogAfterMs, this, &TFMain::CreateOpenDialog);
        });
      },
      Qt::SingleShotConnection);

  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.FormShow_ar1"));
  FUi.PanelCollection->SetOnStartStopEvent([this](QObject* s, TTorrentPanel* p, TStartStop aAction) {
    return StartStopPanelEvent(s, p, aAction);
  });
  SetTracePoint(QStringLiteral("wInfo_Torrents"), QString::number(TorrentModel->Count()));
  f_HomeFlag = false;
  FRestoring = false;
  FRestoreDone = true;
  SetTracePoint(QStringLiteral("wLVL1"), QStringLiteral("FMain.FormShow_a"));
  if (FCloseQueued) {
    FCloseQueued = false;
    close();
    return;
  }
  if (!FStorageTrouble.isEmpty()) QTimer::singleShot(0, this, &TFMain::ShowStorageTrouble);
}

void TFMain::StopRefreshing() {
  FUi.TimerRefresher->stop();
  TorrentModel->StopRefresh();
}

QRect TFMain::OnSomeScreen(const QRect& aRect) {
  // The caption bar, below the glow, is what the window is dragged by: all of it must lie on
  // the work areas, or the window could not be dragged back.
  constexpr int kGlow = 8;
  constexpr int kCaption = 18;
  const QRect caption(aRect.x() + kGlow, aRect.y() + kGlow, std::max(1, aRect.width() - 2 * kGlow), kCaption);
  QRegion work;
  QScreen* most = nullptr;  // the screen that has most of the window
  qint64 mostArea = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect area = s->availableGeometry();
    work += area;
    const QRect common = area.intersected(aRect);
    const qint64 size = static_cast<qint64>(common.width()) * common.height();
    if (size > mostArea) {
      mostArea = size;
      most = s;
    }
  }
  if ((QRegion(caption) - work).isEmpty()) return aRect;
  QScreen* screen = most ? most : QGuiApplication::primaryScreen();
  if (!screen) return aRect;
  const QRect area = screen->availableGeometry();
  const int w = std::min(aRect.width(), area.width());
  const int h = std::min(aRect.height(), area.height());
  // A window partly on a screen comes wholly onto it, moved as little as may be; one off
  // every screen comes to the middle of the primary one.
  if (!most) return QRect(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h);
  return QRect(std::clamp(aRect.x(), area.left(), area.left() + area.width() - w),
               std::clamp(aRect.y(), area.top(), area.top() + area.height() - h), w, h);
}

void TFMain::keyPressEvent(QKeyEvent* aEvent) {
  const bool alt = aEvent->key() == Qt::Key_Alt;
  FAltAlone = alt && !aEvent->isAutoRepeat() ? (aEvent->modifiers() & ~Qt::AltModifier) == Qt::NoModifier
                                             : alt && FAltAlone;
  if (aEvent->key() == Qt::Key_F10 && (aEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    OpenMainMenuByKeyboard();
    aEvent->accept();
    return;
  }
  TTorrRForm::keyPressEvent(aEvent);
}

void TFMain::keyReleaseEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Alt && FAltAlone && !aEvent->isAutoRepeat()) {
    FAltAlone = false;
    OpenMainMenuByKeyboard();
    aEvent->accept();
    return;
  }
  TTorrRForm::keyReleaseEvent(aEvent);
}

void TFMain::OpenMainMenuByKeyboard() {
  if (FUi.pmMain->isVisible()) return;
  FUi.miOpen->setVisible(false);
  FUi.pmMain->popup(FUi.btn_Settings->mapToGlobal(QPoint(0, FUi.btn_Settings->height())));
  for (QAction* a : FUi.pmMain->actions())
    if (a->isVisible() && a->isEnabled() && !a->isSeparator()) {
      FUi.pmMain->setActiveAction(a);
      break;
    }
}

void TFMain::closeEvent(QCloseEvent* aEvent) {
  // A close asked for while the list is still being restored runs once it is done.
  if (FRestoring) {
    FCloseQueued = true;
    aEvent->ignore();
    return;
  }
  // Nor while a command waits with events let through: it closes once the command is done.
  if (CommandBusy()) {
    RunWhenIdle([this] { close(); });
    aEvent->ignore();
    return;
  }
  if (!FormCloseQuery()) {
    aEvent->ignore();
    return;
  }
  FormClose();
  TTorrRForm::closeEvent(aEvent);
}
