#include "app/ProgramMain.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

#include "app/InitAppInstance.h"
#include "app/TMorvaneApplication.h"
#include "app/TProgramEnd.h"
#include "common/TracePoint.h"
#include "common/Updater.h"
#include "common/u_MMFClass.h"
#include "common/u_appParams.h"
#include "common/u_wmadExcept.h"
#include "common/w_iniSettings.h"
#include "components/FMX_MessagesHook.h"
#include "components/ProgramIcon.h"
#include "platform/TCrashReport.h"
#include "platform/TFolderBrowser.h"
#include "platform/THandOverChannel.h"
#include "platform/TTerminationSignal.h"
#include "platform/TWinMessages.h"
#include "torrent/UProgramData.h"
#include "torrent/UTorrentData.h"
#include "ui/TDialogFolderBrowser.h"
#include "ui/TDialogPrompt.h"
#include "ui/dlg_Update.h"

namespace {

constexpr quint32 kProductID = 49;
const QString kProgramName = QStringLiteral("MorvaneTorrent");

// The program file itself, whatever name or link it was started by.
QString OwnExecutablePath(const QString& aArg0) {
  const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  if (!self.isEmpty() && QFileInfo(self).isFile()) return self;
  return QFileInfo(aArg0).absoluteFilePath();
}

// What InitAppInstance and the steps after it made, freed in the reverse order while the
// application object still exists.
void FreeStartUpObjects() {
  TFmxMessageHook::Clear();
  delete TorrentData;
  TorrentData = nullptr;
  delete ProgramData;
  ProgramData = nullptr;
  delete IniSettings;
  IniSettings = nullptr;
  delete MDataHandling;
  MDataHandling = nullptr;
}

constexpr int kNoDisplayExitCode = 2;
const char kNoDisplayText[] =
    "MorvaneTorrent: нет доступа к графическому дисплею (не задан DISPLAY или WAYLAND_DISPLAY, "
    "либо дисплей недоступен). Окно программы показать негде, программа завершается.";

QtMessageHandler gOuterMessageHandler = nullptr;

// While the application object is made: Qt ends a process whose display it cannot reach
// with a fatal message (and so an abort). This one ends it with its own words instead.
void EndWithoutDisplay(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
  if (aType != QtFatalMsg) {
    if (gOuterMessageHandler) gOuterMessageHandler(aType, aContext, aText);
    return;
  }
  std::fprintf(stderr, "%s\n%s\n", aText.toLocal8Bit().constData(), kNoDisplayText);
  std::fflush(stderr);
  std::_Exit(kNoDisplayExitCode);
}

// A display a user looks at: a platform that shows nothing (offscreen, minimal) is none.
bool DisplayForUser() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return false;
  return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

// While the application object of a start that only tells why it ends is made: a display
// that cannot be reached ends it with its code; standard error has its reason already.
void EndNotTakenWithoutDisplay(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
  if (aType != QtFatalMsg) {
    if (gOuterMessageHandler) gOuterMessageHandler(aType, aContext, aText);
    return;
  }
  std::_Exit(kHandOverNotTakenExitCode);
}

// A later start whose request the running instance did not take: where a display exists it
// shows why (standard error has it already), then the start ends with its own code.
int EndHandOverNotTaken(int& argc, char** argv, const QString& aText) {
  if (DisplayForUser()) {
    gOuterMessageHandler = qInstallMessageHandler(EndNotTakenWithoutDisplay);
    TMorvaneApplication app(argc, argv);
    qInstallMessageHandler(gOuterMessageHandler);
    SetDesktopIdentity(app);
    ShowHandOverNotTaken(aText);
  }
  return kHandOverNotTakenExitCode;
}

std::unique_ptr<TMorvaneApplication> CreateApplication(int& argc, char** argv) {
  gOuterMessageHandler = qInstallMessageHandler(EndWithoutDisplay);
  auto app = std::make_unique<TMorvaneApplication>(argc, argv);
  qInstallMessageHandler(gOuterMessageHandler);
  return app;
}

}  // namespace

void ShowHandOverNotTaken(const QString& aText) {
  TDialogPrompt prompt;
  // Captioned "<program> - <the warning's own title>".
  prompt.ShowTorrMessage(TMessageKind::Warning, QString(), aText);
}

int ProgramMain(int& argc, char** argv, const TMainWindowFactory& aCreateMainWindow) {
  InstallCrashHandlers();
  SetTracePoint(QStringLiteral("LVL_REGIME"), QStringLiteral("HOME"), false);
  if (wTrace) wTrace->DebugRegime = 1;

  QStringList args = twAppParams::ArgsFromMain(argc, argv);
  if (args.isEmpty()) args << QString();
  args[0] = OwnExecutablePath(args[0]);
  AppParams =
      new twAppParams(args, 0, 0, 3, kProgramName, QStringLiteral("ini"), QStringLiteral("std"), true);
  AppParams->FillCaptions(kProgramName, kProgramName, 0);
  AppParams->ID = kProductID;
  AppParams->flAutorun = AppParams->runParam1 == QLatin1String("a");
  SetTracePoint(QStringLiteral("LVL_REGIME"), QStringLiteral("appRegime=") + AppParams->runRegimeToStr(),
                true);

  // The launch rules and the hand-over come before the application object: the quiet ends
  // need no display.
  if (!InitAppInstance()) {
    const QString notTaken = HandOverNotTakenText();
    FreeStartUpObjects();
    return notTaken.isEmpty() ? 0 : EndHandOverNotTaken(argc, argv, notTaken);
  }

  // Only a start that goes on needs a display.
  std::unique_ptr<TMorvaneApplication> application = CreateApplication(argc, argv);
  TMorvaneApplication& app = *application;
  app.setQuitOnLastWindowClosed(false);
  SetDesktopIdentity(app);
  // A later start's request waited in the socket's queue until now.
  if (MDataHandling && MDataHandling->MemHnd) MDataHandling->MemHnd->StartServing();
  // The program speaks Russian: so do Qt's own dialogs and buttons (the open-file dialog,
  // the folder chooser), when the system has Qt's translations.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(&qtTexts);
  TTerminationSignal termination;
  TDialogPrompt prompt;
  SetPrompt(&prompt);
  TDialogFolderBrowser folderBrowser;
  SetFolderBrowser(&folderBrowser);
  // The update check hands its dialog to the main thread, so it starts with the
  // application object.
  InstallUpdateDialog();
  StartUpdater(int(AppParams->ID), args.mid(1));

  ProgramData = new TProgramData();
  TorrentData = new TTorrentData();
  SetTracePoint(QStringLiteral("LVL_B"), QStringLiteral("before_createMainForm"), false);
  TFmxMessageHook::InitMsgHook();
  SetTracePoint(QStringLiteral("LVL_B"), QStringLiteral("before_Run"), false);
  SetTracePoint(QStringLiteral("LVL_B"), QStringLiteral("bRun"), false);

  const TMainWindowSeam seam = aCreateMainWindow();
  QPointer<QWidget> window = seam.window;
  int code = 0;
  if (window) {
    RegisterWindowClass(kMainWindowClass, window);
    // A window that really closes is freed, and the program ends with it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    TProgramEnd end(window, seam.closeProgram);
    QObject::connect(&termination, &TTerminationSignal::EndRequested, &end, &TProgramEnd::Request);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &end, &TProgramEnd::OnAboutToQuit);
    app.SetQuitInterceptor([&end] {
      if (end.Started()) return false;
      end.Request();
      return true;
    });
    window->show();
    code = app.exec();
    app.SetQuitInterceptor({});
    delete window.data();
  }

  FreeStartUpObjects();
  SetFolderBrowser(nullptr);
  SetPrompt(nullptr);
  return code;
}
