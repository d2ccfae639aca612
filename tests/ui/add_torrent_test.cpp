// Adding a torrent: the add dialog and the whole add flow on the real engine (listening on
// loopback only), driven the way a user would: the dialog's rows, its "..." and "Принять",
// Escape and the caption's close button, each answered by a timer while the dialog is open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include "common/w_iniSettings.h"
#include "components/FMX_FileList.h"
#include "components/Wait_Control.h"
#include "platform/TFolderBrowser.h"
#include "support/ChildNamed.h"
#include "support/CollectionFixture.h"
#include "support/FileRows.h"
#include "support/ModalDriver.h"
#include "support/ScriptedBrowser.h"
#include "support/Seeder.h"
#include "torrent/UProgramData.h"
#include "torrent/UProgramParams.h"
#include "ui/UAddTorrentFlow.h"
#include "ui/dlg_AddTorrent.h"

using namespace mttest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Byte i is aSeed + 7 * i, wrapping within char. Files built from different seeds or sizes
// therefore have different contents, and the same call always gives the same bytes.
QByteArray Filler(int aSize, char aSeed) {
  QByteArray b(aSize, '\0');
  for (int i = 0; i < aSize; ++i) b[i] = static_cast<char>(aSeed + i * 7);
  return b;
}

// n files "f00.bin" ... of a few hundred bytes each.
std::vector<TRealFile> ManyFiles(int n) {
  std::vector<TRealFile> files;
  for (int i = 0; i < n; ++i)
    files.push_back(
        {QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0')), Filler(300 + i, char('a' + i))});
  return files;
}

// Hidden entries are included, so even a leftover dot-file in the preview root counts as something
// left behind.
QStringList Children(const QString& aFolder) {
  return QDir(aFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The main window as the flow sees it: a window with its overlay, a running refresh timer,
// the tray icon and the panel list reduced to what they record.
struct AddFlowTest : CollectionFixture {
  QWidget mainWindow;
  TWaitControl* wait = nullptr;
  QTimer refreshTimer;
  std::unique_ptr<TProgramData> progData;
  std::unique_ptr<TProgramParams> params;
  std::unique_ptr<TAddTorrentFlow> flow;
  std::vector<int> waitLimits;
  int trayHidden = 0;
  int trayShown = 0;
  // AddPanel pushes to the front, so after a single add the new torrent is panels.front().
  std::deque<TTorrentTrackerPtr> panels;  // front is the top of the list
  // Filled in SetUp with a free loopback port, given to the engine through RIMEFLOW_LISTEN and
  // used later by the seeder to connect.
  int port = 0;

  // What the overlay showed, one entry per change seen by the event loop.
  struct TOverlayState {
    bool visible;
    QString text;
    bool operator==(const TOverlayState&) const = default;
  };
  std::vector<TOverlayState> overlay;
  QTimer overlayWatch;

  void SetUp() override {
    CollectionFixture::SetUp();
    ASSERT_TRUE(RimeflowLoadError().isEmpty()) << RimeflowLoadError().toStdString();
    port = mtengine::FreeLoopbackPort();
    ::setenv("RIMEFLOW_LISTEN", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    coll = std::make_unique<TTorrentCollection>(*data, RimeflowLibrary(),
                                                [this](int aCode) { exits.push_back(aCode); });
    coll->SetDeleteTimings(TDeleteTimings{0, 0, 3, 0});
    // A zero handle means no engine client exists, and every later step needs one.
    ASSERT_NE(coll->Client().handle(), 0u);

    progData = std::make_unique<TProgramData>();
    ASSERT_TRUE(progData->ConnectToBase(DataFolder() + QStringLiteral("/MainCfg.vxdb")));
    params = std::make_unique<TProgramParams>(progData.get());

    // The window is shown so the overlay's visibility can become true and so the flow sees a
    // visible main window. trayShown stays 0 in that case.
    mainWindow.resize(640, 334);
    wait = new TWaitControl(&mainWindow);
    // Every add must leave the overlay with this default text again, which ExpectNothingLeft
    // checks.
    wait->SetwText(TAddTorrentFlow::kWaitDefaultText);
    mainWindow.show();
    refreshTimer.setInterval(300);
    refreshTimer.start();

    TAddTorrentHost host;
    host.MainWindow = &mainWindow;
    host.Collection = coll.get();
    host.Params = params.get();
    host.Wait = wait;
    host.StopRefreshTimer = [this] { refreshTimer.stop(); };
    host.StartRefreshTimer = [this] { refreshTimer.start(); };
    // The hook records the limit and calls aThen at once, so the flow goes on without a real
    // refresh. waitLimits shows how often the flow asked for one and with which limit.
    host.AfterInnerRefresh = [this](int aLimit, std::function<void()> aThen) {
      waitLimits.push_back(aLimit);
      aThen();
    };
    host.HideTrayIcon = [this] { ++trayHidden; };
    host.ShowTrayIcon = [this] { ++trayShown; };
    host.AddPanel = [this](const TTorrentTrackerPtr& t) { panels.push_front(t); };
    flow = std::make_unique<TAddTorrentFlow>(std::move(host));

    overlayWatch.setInterval(0);
    QObject::connect(&overlayWatch, &QTimer::timeout, [this] {
      const TOverlayState now{wait->isVisible(), wait->wText()};
      if (overlay.empty() || !(overlay.back() == now)) overlay.push_back(now);
    });
  }

  // The watch is stopped and the flow destroyed before the collection's teardown, because the flow
  // holds the collection, params and overlay through its host. Afterwards the listen address goes
  // back to loopback port 0.
  void TearDown() override {
    overlayWatch.stop();
    flow.reset();
    CollectionFixture::TearDown();
    ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);
  }

  // Writes a real .torrent built from aFiles into work. A failed write is reported, but the path
  // is still returned.
  QString RealTorrent(const QString& aName, const std::vector<TRealFile>& aFiles) {
    const QString path = work + QLatin1Char('/') + aName + QStringLiteral(".torrent");
    EXPECT_TRUE(WriteBytes(path, MakeRealTorrent(aName, aFiles)));
    return path;
  }

  // Nothing of an add is left: no row, no engine torrent, no preview, the timer running and
  // the overlay hidden with its usual text.
  void ExpectNothingLeft(qint64 aRows = 0) {
    EXPECT_EQ(TorrentRows(), aRows);
    EXPECT_EQ(static_cast<qint64>(coll->Client().GetTorrents().size()), aRows);
    EXPECT_EQ(coll->Count(), aRows);
    EXPECT_THAT(Children(TTorrentCollection::PreviewRootPath()), IsEmpty());
    EXPECT_TRUE(panels.empty());
    EXPECT_TRUE(refreshTimer.isActive());
    EXPECT_FALSE(wait->isVisible());
    EXPECT_EQ(wait->wText(), TAddTorrentFlow::kWaitDefaultText);
    EXPECT_FALSE(flow->Running());
    if (flow->Dialog()) {
      EXPECT_FALSE(flow->Dialog()->isVisible());
      EXPECT_EQ(flow->Dialog()->FilesCount(), 0);
    }
  }

  // Builds the expected row caption, for example "Сборник/третий.bin (" + FormatSize(30000) + ")".
  static QString Caption(const QString& aPath, std::uint64_t aSize) {
    return aPath + QStringLiteral(" (") + FormatSize(aSize) + QStringLiteral(")");
  }
};

TEST_F(AddFlowTest, RowsFollowTheEngineAndOnlyTickedFilesAreDownloaded) {
  namespace fs = std::filesystem;
  const fs::path src = fs::path(work.toStdString()) / "src";
  const fs::path content = src / "Сборник";
  mtengine::WriteBytes(content / "Первый.bin", mtengine::RandomBytes(40000, 1));
  mtengine::WriteBytes(content / "второй" / "пропустить.bin", mtengine::RandomBytes(70000, 2));
  mtengine::WriteBytes(content / "третий.bin", mtengine::RandomBytes(30000, 3));
  const fs::path torrent = fs::path(work.toStdString()) / "set.torrent";
  // 16 KiB pieces, version 1 only. The three files of 40000, 70000 and 30000 bytes sit under one
  // folder, and src is seeded from it.
  mtengine::MakeTorrent(content, torrent, 16 * 1024, lt::create_torrent::v1_only);
  mtengine::TSeeder seeder;
  seeder.Seed(torrent, src);

  const QString dest = work + QStringLiteral("/загрузки");
  QDir().mkpath(dest);
  // With the dynamic folder style the proposed folder comes from the destination argument. That
  // argument ends in '/', yet the field must show dest without it.
  params->SetDownFolderStyle(TFolderUsingStyle::fusDynamic);
  const std::map<QString, std::uint64_t> sizes{{QStringLiteral("Сборник/Первый.bin"), 40000},
                                               {QStringLiteral("Сборник/второй/пропустить.bin"), 70000},
                                               {QStringLiteral("Сборник/третий.bin"), 30000}};
  QStringList captions;
  QString proposed;
  int skipped = -1;
  // While the dialog waits, the overlay must be hidden and the refresh timer stopped. Every row
  // starts ticked. The row of пропустить.bin is then unticked by a click and "Принять" is pressed.
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    proposed = mttest::ChildNamed<QLineEdit>(*dlg, "EFolder")->text();
    for (int i = 0; i < dlg->FilesCount(); ++i) {
      captions << dlg->Row(i).Caption();
      EXPECT_TRUE(dlg->IsFileChecked(i)) << i;
      if (captions.back().contains(QStringLiteral("пропустить"))) skipped = i;
    }
    EXPECT_FALSE(wait->isVisible());
    EXPECT_FALSE(refreshTimer.isActive());
    ASSERT_GE(skipped, 0);
    mttest::ClickFileRow(mttest::ChildNamed<TFileList>(*dlg, "PFiles"), skipped);
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
  });
  flow->AddNewTorrent(QString::fromStdString(torrent.string()), dest + QLatin1Char('/'));

  EXPECT_EQ(proposed, dest);
  EXPECT_THAT(prompt.shown, IsEmpty());
  ASSERT_EQ(panels.size(), 1u);
  const TTorrentTrackerPtr t = panels.front();
  // Row i is file i of the engine.
  QStringList expected;
  // Row i must be file i of the engine, so captions must equal the engine's file list mapped
  // through sizes.
  for (const QString& path : t->ListOfFiles()) expected << Caption(path, sizes.at(path));
  EXPECT_EQ(captions, expected);
  EXPECT_EQ(t->PathToFile(), dest);
  EXPECT_EQ(TorrentRows(), 1);
  // Two of the three files stay selected, and the unselected one is exactly the row that was
  // clicked, so row index and file index agree.
  EXPECT_EQ(
      QueryInt(*data, QStringLiteral("SELECT COUNT(*) FROM Files WHERE F_Torrent = :T AND F_Selected = 1"),
               {{QStringLiteral("T"), t->BaseID()}}),
      2);
  EXPECT_EQ(
      QueryInt(*data, QStringLiteral("SELECT F_Index FROM Files WHERE F_Torrent = :T AND F_Selected = 0"),
               {{QStringLiteral("T"), t->BaseID()}}),
      skipped);
  // The flow asked exactly once for an inner refresh, with a limit of 2000.
  EXPECT_THAT(waitLimits, ElementsAre(2000));
  EXPECT_EQ(trayHidden, 1);
  EXPECT_EQ(trayShown, 0);  // the main window stayed visible
  EXPECT_TRUE(refreshTimer.isActive());
  EXPECT_EQ(coll->Client().GetTorrents(), TTorrents{t->TorrentID()});
  EXPECT_THAT(Children(TTorrentCollection::PreviewRootPath()), IsEmpty());
  // PathForTorrents now holds the folder of the .torrent file (work), and DownloadPath the
  // accepted destination.
  EXPECT_EQ(params->PathForTorrents(), work);
  EXPECT_EQ(params->DownloadPath(), dest);

  // Every file except the skipped one must be fully downloaded. A size of 0 counts as not yet
  // known, so it is not taken as complete.
  auto chosenComplete = [&] {
    for (int i = 0; i < 3; ++i) {
      if (i == skipped) continue;
      const TMyFile f = t->GetFileInfo(static_cast<std::uint32_t>(i));
      const std::uint64_t size = f.size, done = f.Downloaded;
      if (size == 0 || done != size) return false;
    }
    return true;
  };
  QElapsedTimer clock;
  clock.start();
  // The seeder reconnects to the listen port every 250 ms until both files are done or 90 seconds
  // pass, so a connection attempt that fails or drops is simply tried again.
  while (!chosenComplete() && clock.elapsed() < 90000) {
    seeder.ConnectTo(port);
    QTest::qWait(250);
  }
  ASSERT_TRUE(chosenComplete());
  const fs::path got = fs::path(dest.toStdString()) / "Сборник";
  EXPECT_TRUE(mtengine::SameBytes(got / "Первый.bin", content / "Первый.bin"));
  EXPECT_TRUE(mtengine::SameBytes(got / "третий.bin", content / "третий.bin"));
  // The unticked file must never have been written.
  EXPECT_FALSE(fs::exists(got / "второй" / "пропустить.bin"));
}

TEST_F(AddFlowTest, ASecondAddWhileOneRunsIsRefused) {
  const QString first = RealTorrent(QStringLiteral("first"), ManyFiles(2));
  const QString second = RealTorrent(QStringLiteral("second"), ManyFiles(2));
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    // This add starts while the first one is still in its dialog. It must leave that dialog open
    // and add nothing, so only "first" becomes a panel and one inner refresh is requested.
    flow->AddNewTorrent(second, work);  // e.g. from a hand-over while the dialog is open
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(coll->Count(), 0);
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
  });
  flow->AddNewTorrent(first, work);
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels.front()->Name(), QStringLiteral("first"));
  EXPECT_THAT(waitLimits, ElementsAre(2000));
}

TEST_F(AddFlowTest, AFailingStepStillEndsTheAddCleanly) {
  // AddPanel throws only after the torrent is stored. The exception must leave AddNewTorrent, yet
  // the timer, overlay, running flag and preview folder must all be restored.
  flow->Host().AddPanel = [](const TTorrentTrackerPtr&) { throw std::runtime_error("panel list failed"); };
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
  });
  EXPECT_THROW(flow->AddNewTorrent(RealTorrent(QStringLiteral("thrown"), ManyFiles(7)), work),
               std::runtime_error);
  EXPECT_TRUE(refreshTimer.isActive());
  EXPECT_FALSE(wait->isVisible());
  EXPECT_EQ(wait->wText(), TAddTorrentFlow::kWaitDefaultText);
  EXPECT_FALSE(flow->Running());
  EXPECT_THAT(Children(TTorrentCollection::PreviewRootPath()), IsEmpty());
  EXPECT_EQ(TorrentRows(), 1);  // the add itself went through before the panel failed
}

// "Принять" records the torrent and the choice of each of its files in one transaction:
// one disk sync for the whole add, however many files.
TEST_F(AddFlowTest, TheChoicesOfOneAddAreRecordedInOneTransaction) {
  // Forty files, and clicking rows 0, 3, …, 39 unticks 14 of them. Commits on the torrent
  // connection are counted only from just before "Принять". The hook is removed after the flow, so
  // later queries are not counted.
  constexpr int kFiles = 40;
  const QString file = RealTorrent(QStringLiteral("forty"), ManyFiles(kFiles));
  int commits = 0;
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    for (int i = 0; i < kFiles; i += 3)
      mttest::ClickFileRow(mttest::ChildNamed<TFileList>(*dlg, "PFiles"), i);
    sqlite3_commit_hook(
        data->TorrConnection.Handle(),
        [](void* aCount) {
          // Returning 0 lets the commit go ahead. A non-zero value would make SQLite roll it back
          // instead.
          ++*static_cast<int*>(aCount);
          return 0;
        },
        &commits);
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
  });
  flow->AddNewTorrent(file, work);
  sqlite3_commit_hook(data->TorrConnection.Handle(), nullptr, nullptr);

  EXPECT_EQ(commits, 1);
  ASSERT_EQ(panels.size(), 1u);
  const TTorrentTrackerPtr t = panels.front();
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(
        QueryInt(*data, QStringLiteral("SELECT F_Selected FROM Files WHERE F_Torrent = :T AND F_Index = :I"),
                 {{QStringLiteral("T"), t->BaseID()}, {QStringLiteral("I"), i}}),
        i % 3 == 0 ? 0 : 1)
        << i;
    // The tracker's launched flag must agree with the stored choice for each file.
    EXPECT_EQ(t->GetFileLaunched(i), i % 3 != 0) << i;
  }
  // Exactly one Files row per file: 40 in total, with no duplicates from the add.
  EXPECT_EQ(QueryInt(*data, QStringLiteral("SELECT COUNT(*) FROM Files")), kFiles);
}

// percents lists the progress percentages the overlay must show, in order. An empty list means no
// progress text at all.
struct ProgressCase {
  const char* name;
  int files;
  std::vector<int> percents;  // the progress texts in the order shown
};

class ProgressTest : public AddFlowTest, public ::testing::WithParamInterface<ProgressCase> {};

// Recording starts just before "Принять", so only the recording of the choice is observed. Row 0
// is unticked, so file 0 must end up not launched and all others launched.
TEST_P(ProgressTest, RecordingTheChoiceShowsTheProgressFromTheSeventhFileOn) {
  const ProgressCase& c = GetParam();
  const QString file = RealTorrent(QStringLiteral("n%1").arg(c.files), ManyFiles(c.files));
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    EXPECT_EQ(dlg->FilesCount(), c.files);
    mttest::ClickFileRow(mttest::ChildNamed<TFileList>(*dlg, "PFiles"), 0);
    overlay.clear();
    overlayWatch.start();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
  });
  flow->AddNewTorrent(file, work);
  overlayWatch.stop();

  // The overlay may be seen once more as the dialog left it (hidden) before the recording.
  if (!overlay.empty() && overlay.front() == TOverlayState{false, TAddTorrentFlow::kAnalyseText})
    overlay.erase(overlay.begin());
  std::vector<TOverlayState> expected;
  for (int p : c.percents)
    expected.push_back({true, QStringLiteral("Добавляем файлы торрента в закачки (%1%)").arg(p)});
  // The sequence must end with the overlay hidden and its default text back.
  expected.push_back({false, TAddTorrentFlow::kWaitDefaultText});
  EXPECT_EQ(overlay, expected);

  ASSERT_EQ(panels.size(), 1u);
  for (int i = 0; i < c.files; ++i) EXPECT_EQ(panels.front()->GetFileLaunched(i), i != 0) << i;
}

// Six files show nothing and seven show 85%. Twenty show 30, 35, 40, 45 and 50 for rows 6 to 10,
// then 75 for row 15, matching ProgressText below.
INSTANTIATE_TEST_SUITE_P(Files, ProgressTest,
                         ::testing::Values(ProgressCase{"Six", 6, {}}, ProgressCase{"Seven", 7, {85}},
                                           ProgressCase{"Twenty", 20, {30, 35, 40, 45, 50, 75}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The percentage is row * 100 / count, truncated. For example, 6 of 7 is 85.7, which gives 85, and
// 15 of 20 gives 75. Rows 5 and 11 of 20 give an empty text.
TEST(AddFlowText, ProgressTextPerRow) {
  EXPECT_EQ(TAddTorrentFlow::ProgressText(5, 20), QString());
  EXPECT_EQ(TAddTorrentFlow::ProgressText(6, 7), QStringLiteral("Добавляем файлы торрента в закачки (85%)"));
  EXPECT_EQ(TAddTorrentFlow::ProgressText(11, 20), QString());
  EXPECT_EQ(TAddTorrentFlow::ProgressText(15, 20),
            QStringLiteral("Добавляем файлы торрента в закачки (75%)"));
  // 7 / 100 is not exactly representable; the truncation must still give 7.
  EXPECT_EQ(TAddTorrentFlow::ProgressText(7, 100), QStringLiteral("Добавляем файлы торрента в закачки (7%)"));
}

// Both files are unticked first, so the first "Принять" warns about the file choice. File 1 is
// then ticked again and the folder deleted, so the second warns about the folder. The dialog stays
// open after both, and closing it must leave nothing.
TEST_F(AddFlowTest, AcceptRefusesWithoutFilesOrFolderAndKeepsTheDialogOpen) {
  const QString file = RealTorrent(QStringLiteral("refusals"), ManyFiles(2));
  const QString folder = work + QStringLiteral("/gone");
  QDir().mkpath(folder);
  std::vector<bool> openAfter;
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    for (int i = 0; i < 2; ++i) mttest::ClickFileRow(mttest::ChildNamed<TFileList>(*dlg, "PFiles"), i);
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
    openAfter.push_back(dlg->isVisible());
    mttest::ClickFileRow(mttest::ChildNamed<TFileList>(*dlg, "PFiles"), 1);
    QDir(folder).removeRecursively();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
    openAfter.push_back(dlg->isVisible());
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "btn_Close"), Qt::LeftButton);
  });
  flow->AddNewTorrent(file, folder);

  EXPECT_THAT(openAfter, ElementsAre(true, true));
  ASSERT_EQ(prompt.shown.size(), 2u);
  EXPECT_EQ(prompt.shown[0].regime, TMessageKind::Warning);
  EXPECT_EQ(prompt.shown[0].caption, QStringLiteral("Некорректный выбор файлов"));
  EXPECT_EQ(prompt.shown[0].text, QStringLiteral("Не выбрано ни одного файла для закачки!"));
  EXPECT_EQ(prompt.shown[1].regime, TMessageKind::Warning);
  EXPECT_EQ(prompt.shown[1].caption, QStringLiteral("Ошибка ввода параметра"));
  EXPECT_EQ(prompt.shown[1].text, QStringLiteral("Укажите папку для закачки"));
  ExpectNothingLeft();
}

// The two ways the add dialog is closed without accepting: the Escape key or the caption's close
// button.
enum class CloseWay { Escape, CloseButton };

class CancelTest : public AddFlowTest, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(CancelTest, ClosingTheDialogAddsNothing) {
  const QString file = RealTorrent(QStringLiteral("closed"), ManyFiles(3));
  params->SetDownloadPath(work);
  params->SetDownFolderStyle(TFolderUsingStyle::fusDynamic);
  // The main window is hidden, so the flow must bring the tray icon back once, and only once, when
  // the add ends.
  mainWindow.hide();
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    if (GetParam() == CloseWay::Escape)
      QTest::keyClick(dlg, Qt::Key_Escape);
    else
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "btn_Close"), Qt::LeftButton);
  });
  // The destination argument points to a folder that does not exist. After the cancel it must
  // still not exist, and DownloadPath keeps work.
  flow->AddNewTorrent(file, work + QStringLiteral("/elsewhere"));

  ExpectNothingLeft();
  EXPECT_THAT(prompt.shown, IsEmpty());
  EXPECT_EQ(params->PathForTorrents(), work);  // the file was chosen
  EXPECT_EQ(params->DownloadPath(), work);
  EXPECT_EQ(trayShown, 1);  // the main window is hidden: the tray icon comes back
  EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/elsewhere")));
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest, ::testing::Values(CloseWay::Escape, CloseWay::CloseButton));

// An empty file path makes the flow ask with a QFileDialog that starts in PathForTorrents.
// Rejecting it must end the add before any add dialog, refresh request or tray change.
TEST_F(AddFlowTest, CancellingTheOpenDialogChangesNothing) {
  params->SetPathForTorrents(work);
  QString startedIn;
  WhenOpen<QFileDialog> answer([&](QFileDialog* dlg) {
    startedIn = dlg->directory().absolutePath();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Укажите путь к торрент-файлу"));
    dlg->reject();
  });
  flow->AddNewTorrent(QString(), QString());

  EXPECT_EQ(startedIn, work);
  EXPECT_EQ(flow->Dialog(), nullptr);
  EXPECT_THAT(waitLimits, IsEmpty());
  EXPECT_EQ(trayHidden, 0);
  EXPECT_EQ(params->PathForTorrents(), work);
  ExpectNothingLeft();
}

TEST_F(AddFlowTest, AFileChosenInTheOpenDialogIsAdded) {
  const QString file = RealTorrent(QStringLiteral("picked"), ManyFiles(1));
  WhenOpen<QFileDialog> answer([&](QFileDialog* dlg) {
    dlg->selectFile(file);
    QMetaObject::invokeMethod(dlg, "accept");
  });
  WhenOpen<TFAddTorrent> accept([&](TFAddTorrent* dlg) {
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
  });
  flow->AddNewTorrent(QString(), work);
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels.front()->Name(), QStringLiteral("picked"));
}

// make builds the file using the fixture's work folder or collection. reason is the tail of the
// expected error text.
struct RefusedCase {
  const char* name;
  std::function<QString(AddFlowTest&)> make;  // the .torrent to add
  const char* reason;                         // what the message says of it
};

class RefusedTest : public AddFlowTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, ARefusedTorrentShowsOneErrorAndLeavesNothing) {
  const QString file = GetParam().make(*this);
  const qint64 rowsBefore = TorrentRows();
  bool dialogShown = false;
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    dialogShown = true;
    // If the dialog opened anyway, it is cancelled so the test cannot hang, and dialogShown then
    // fails the test.
    dlg->SetModalResult(TModalResult::Cancel);
  });
  flow->AddNewTorrent(file, work);

  EXPECT_FALSE(dialogShown);
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_EQ(prompt.shown[0].regime, TMessageKind::ErrorOccurred);
  EXPECT_EQ(prompt.shown[0].text,
            QStringLiteral("Не удалось запустить закачку. Ошибка: ") + QString::fromUtf8(GetParam().reason));
  // rowsBefore keeps the row already stored by AlreadyAdded out of the count of leftovers.
  ExpectNothingLeft(rowsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Torrents, RefusedTest,
    ::testing::Values(RefusedCase{"Malformed",
                                  [](AddFlowTest& t) {
                                    const QString f = t.work + QStringLiteral("/broken.torrent");
                                    // A few bytes that do not make a valid torrent.
                                    WriteBytes(f, "d4:infod4:name3:abce");
                                    return f;
                                  },
                                  "файл не является торрент-файлом или повреждён"},
                      RefusedCase{"TooLarge",
                                  [](AddFlowTest& t) {
                                    const QString f = t.work + QStringLiteral("/huge.torrent");
                                    QByteArray bytes = MakeRealTorrent(QStringLiteral("huge"), ManyFiles(1));
                                    WriteBytes(f, bytes);
                                    // A real torrent padded up to 33 MiB (34603008 bytes), so the
                                    // refusal rests on size alone.
                                    QFile(f).resize(33ll * 1024 * 1024);
                                    return f;
                                  },
                                  "торрент-файл слишком большой"},
                      RefusedCase{"AlreadyAdded",
                                  [](AddFlowTest& t) {
                                    const QString f = t.RealTorrent(QStringLiteral("twice"), ManyFiles(2));
                                    // The same file is added directly first, into another folder,
                                    // so the flow's own add is a duplicate.
                                    EXPECT_TRUE(t.coll->AddTorrent(f, t.work + QStringLiteral("/first")));
                                    return f;
                                  },
                                  "этот торрент уже есть в списке закачек"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
  const char* name;
  int limit;
  bool refused;
};

class LimitTest : public AddFlowTest, public ::testing::WithParamInterface<LimitCase> {};

// Two torrents are made active first. A limit of 2 must refuse the add before any dialog or file
// choice, while a limit of 3 lets the dialog open.
TEST_P(LimitTest, TheLimitOfActiveDownloadsIsCheckedFirst) {
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(coll->AddTorrent(RealTorrent(QStringLiteral("active%1").arg(i), ManyFiles(1)), work + "/a"));
  // Counts are recalculated so that activeCount reflects the two adds.
  coll->calc_Counts();
  ASSERT_EQ(coll->CurrentState().activeCount, 2);
  params->SetMaxActiveTorrents(GetParam().limit);
  const QString file = RealTorrent(QStringLiteral("third"), ManyFiles(1));
  bool dialogShown = false;
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    dialogShown = true;
    QTest::keyClick(dlg, Qt::Key_Escape);
  });
  flow->AddNewTorrent(file, work);
  if (GetParam().refused) {
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].regime, TMessageKind::Warning);
    EXPECT_EQ(prompt.shown[0].caption, QStringLiteral("Добавление торрента"));
    EXPECT_TRUE(prompt.shown[0].text.startsWith(
        QStringLiteral("Достигнут предел максимального количества одновременных закачек.\r\n")));
    EXPECT_EQ(flow->Dialog(), nullptr);
    EXPECT_THAT(waitLimits, IsEmpty());
    // PathForTorrents stays empty because the refusal comes before the file is taken.
    EXPECT_EQ(params->PathForTorrents(), QString());
  } else {
    EXPECT_THAT(prompt.shown, IsEmpty());
    EXPECT_TRUE(dialogShown);
  }
  EXPECT_TRUE(refreshTimer.isActive());
  // Either way the row count stays at two, since the dialog that opens is closed by Escape.
  EXPECT_EQ(TorrentRows(), 2);
}

INSTANTIATE_TEST_SUITE_P(Limits, LimitTest,
                         ::testing::Values(LimitCase{"AtTheLimit", 2, true}, LimitCase{"OneBelow", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AddFlowTest, TheFilesFolderIsProposedOverTheDownloadPath) {
  params->SetDownloadPath(work);
  QString base;
  GetSpecialFolderSubPath(QStringLiteral("MorvaneTorrent"), CSIDL_LOCAL_APPDATA, false, base);
  QString proposed;
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    proposed = mttest::ChildNamed<QLineEdit>(*dlg, "EFolder")->text();
    QTest::keyClick(dlg, Qt::Key_Escape);
  });
  flow->AddNewTorrent(RealTorrent(QStringLiteral("where"), ManyFiles(1)), QString());
  // base must end in a separator, because "Files" is appended to it directly. The folder must also
  // exist by the time the dialog shows it.
  EXPECT_EQ(proposed, base + QStringLiteral("Files"));
  EXPECT_TRUE(QFileInfo(proposed).isDir());
}

// A new account: not even ~/.local/share exists. The proposed folder is made with every
// level it lacks, "Принять" adds the torrent there, and the open-file dialog starts in the
// home folder, then in the folder of the last .torrent file.
TEST_F(AddFlowTest, TheFirstAddOnANewAccountProposesAFolderThatExists) {
  // XDG_DATA_HOME points to a path that does not exist yet. TRestore puts the old value back on
  // every exit, including the early return of a failed ASSERT.
  const QByteArray savedData = qgetenv("XDG_DATA_HOME");
  const QString fresh = MakeTempDir(QStringLiteral("fresh")) + QStringLiteral("/.local/share");
  ASSERT_FALSE(QFileInfo::exists(fresh));
  qputenv("XDG_DATA_HOME", fresh.toUtf8());
  struct TRestore {
    QByteArray value;
    ~TRestore() { qputenv("XDG_DATA_HOME", value); }
  } restore{savedData};

  const QString torrent = RealTorrent(QStringLiteral("first"), ManyFiles(2));
  QStringList starts;
  // Replacing SelectTorrentFile records the folder each open starts in and returns the file
  // without showing any dialog.
  flow->Host().SelectTorrentFile = [&](const QString& aInitialDir) {
    starts << aInitialDir;
    return torrent;
  };
  QString proposed;
  WhenOpen<TFAddTorrent> answer([&](TFAddTorrent* dlg) {
    proposed = mttest::ChildNamed<QLineEdit>(*dlg, "EFolder")->text();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*dlg, "BApply"), Qt::LeftButton);
    // If "Принять" is refused the dialog is closed with Escape so the test cannot hang. The
    // empty-prompts check then fails it.
    if (dlg->isVisible()) QTest::keyClick(dlg, Qt::Key_Escape);  // refused: no folder
  });
  flow->AddNewTorrent(QString(), QString());

  EXPECT_EQ(proposed, fresh + QStringLiteral("/MorvaneTorrent/Files"));
  EXPECT_TRUE(QFileInfo(proposed).isDir());
  EXPECT_THAT(prompt.shown, IsEmpty());
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels.front()->PathToFile(), proposed);
  ASSERT_EQ(starts.size(), 1);
  EXPECT_EQ(starts[0], QDir::homePath());

  // The next open starts where the last .torrent file was; a folder gone since, at home.
  flow->Host().SelectTorrentFile = [&](const QString& aInitialDir) {
    starts << aInitialDir;
    return QString();  // cancelled
  };
  flow->AddNewTorrent(QString(), QString());
  params->SetPathForTorrents(work + QStringLiteral("/gone"));
  flow->AddNewTorrent(QString(), QString());
  // The first open starts at home because no .torrent folder is known yet. The second starts at
  // work, where the first file was. The third starts at home again because work/gone does not
  // exist.
  EXPECT_EQ(starts, QStringList({QDir::homePath(), work, QDir::homePath()}));
}

// ---- the dialog on its own ----

TEST(AddTorrentDialog, TheFolderChangesOnlyThroughTheBrowser) {
  ScriptedBrowser browser;
  SetFolderBrowser(&browser);
  TFAddTorrent dlg;
  dlg.show();
  // The field is read-only, so only code or the browser can change it. setText is used here to
  // give the browser a starting folder.
  EXPECT_TRUE(mttest::ChildNamed<QLineEdit>(dlg, "EFolder")->isReadOnly());
  mttest::ChildNamed<QLineEdit>(dlg, "EFolder")->setText(QStringLiteral("/start"));
  // Before answer is set, the browser's reply leaves the field unchanged, just as a cancel would.
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(dlg, "BFolder"), Qt::LeftButton);
  EXPECT_EQ(browser.title, QStringLiteral("Укажите папку, куда сохранить скачанные файлы"));
  EXPECT_EQ(browser.start, QStringLiteral("/start"));
  EXPECT_EQ(mttest::ChildNamed<QLineEdit>(dlg, "EFolder")->text(), QStringLiteral("/start"));  // cancelled
  browser.answer = QStringLiteral("/другая папка");
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(dlg, "BFolder"), Qt::LeftButton);
  EXPECT_EQ(mttest::ChildNamed<QLineEdit>(dlg, "EFolder")->text(), QStringLiteral("/другая папка"));
  SetFolderBrowser(nullptr);
}

TEST(AddTorrentDialog, RowsStackInIndexOrderAndKeepTheFullSize) {
  TFAddTorrent dlg;
  dlg.show();
  // 5 GiB is 5368709120, which is 2^32 + 2^30. Cut to 32 bits it would read as exactly 1 GiB, so
  // the inequality proves the full size is kept.
  constexpr std::uint64_t k5GiB = 5ull << 30;
  dlg.AddFile(0, QStringLiteral("big.iso"), k5GiB);
  dlg.AddFile(1, QStringLiteral("small.txt"), 10);
  EXPECT_EQ(dlg.Row(0).Caption(), QStringLiteral("big.iso (") + FormatSize(k5GiB) + QStringLiteral(")"));
  EXPECT_NE(FormatSize(k5GiB), FormatSize(1ull << 30));
  // Rows are 26 pixels high: row 1 starts at y = 26, and two rows need 52.
  EXPECT_EQ(dlg.Row(1).Rect().y(), 26);
  EXPECT_EQ(mttest::ChildNamed<TFileList>(dlg, "PFiles")->ContentHeight(), 52);
  EXPECT_EQ(dlg.CheckedFilesCount(), 2);
  // Indices outside 0..FilesCount-1 throw instead of reading past the rows.
  EXPECT_THROW(dlg.IsFileChecked(2), std::out_of_range);
  EXPECT_THROW(dlg.IsFileChecked(-1), std::out_of_range);
  dlg.ClearFiles();
  EXPECT_EQ(dlg.FilesCount(), 0);
}

// No button is default or autoDefault, so Return and Enter press nothing. The keys are sent from a
// zero-delay timer running inside ShowModal's loop, and only Escape ends that loop, with Cancel.
TEST(AddTorrentDialog, NoButtonAnswersEnterAndEnterDoesNotClose) {
  TFAddTorrent dlg;
  dlg.AddFile(0, QStringLiteral("a"), 1);
  for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
    EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
    EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
  }
  TModalResult result = TModalResult::None;
  QTimer::singleShot(0, [&] {
    QTest::keyClick(&dlg, Qt::Key_Return);
    QTest::keyClick(&dlg, Qt::Key_Enter);
    EXPECT_TRUE(dlg.isVisible());
    QTest::keyClick(&dlg, Qt::Key_Escape);
  });
  result = dlg.ShowModal();
  EXPECT_EQ(result, TModalResult::Cancel);
}

// A file whose engine record has no path keeps its place: row i stays file i.
struct EmptyPathTest : CollectionFixture {};

// The middle file has an empty path. Its row still takes index 1 with PlaceholderName(1) and its
// 200 bytes, so row 2 stays file 2 at y = 52. Backslashes in the other paths are shown as slashes.
TEST_F(EmptyPathTest, AFileWithoutAPathGetsAPlaceholderRow) {
  UseTextTorrents(fake);
  Open();
  const QString file = TorrentFile(
      QStringLiteral("gap"),
      {{100, QStringLiteral("gap\\a.bin")}, {200, QString()}, {300, QStringLiteral("gap\\c.bin")}});
  auto t = coll->AddFakeTorrent(file);
  ASSERT_TRUE(t);
  TFAddTorrent dlg;
  dlg.OpenTorrent(t.get(), 6);
  ASSERT_EQ(dlg.FilesCount(), 3);
  EXPECT_EQ(dlg.Row(0).Caption(), QStringLiteral("gap/a.bin (") + FormatSize(100) + QStringLiteral(")"));
  EXPECT_EQ(dlg.Row(1).Caption(),
            TFAddTorrent::PlaceholderName(1) + QStringLiteral(" (") + FormatSize(200) + QStringLiteral(")"));
  EXPECT_EQ(dlg.Row(2).Caption(), QStringLiteral("gap/c.bin (") + FormatSize(300) + QStringLiteral(")"));
  EXPECT_EQ(dlg.Row(2).Rect().y(), 52);
}

// A row added beforehand must be cleared. Opening a torrent with no files leaves zero rows and
// shows exactly one error.
TEST_F(EmptyPathTest, ATorrentWithoutFilesOpensAnEmptyDialogThatOnlyCloses) {
  UseTextTorrents(fake);
  Open();
  auto t = coll->AddFakeTorrent(TorrentFile(QStringLiteral("empty"), {}));
  ASSERT_TRUE(t);
  TFAddTorrent dlg;
  dlg.AddFile(0, QStringLiteral("old row"), 1);
  dlg.OpenTorrent(t.get(), 6);
  EXPECT_EQ(dlg.FilesCount(), 0);
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_EQ(prompt.shown[0].regime, TMessageKind::ErrorOccurred);
  EXPECT_EQ(prompt.shown[0].caption, QStringLiteral("Ошибка при добавлении торрента"));
  EXPECT_EQ(prompt.shown[0].text, QStringLiteral("Не удалось прочитать список файлов торрента"));
}

}  // namespace
