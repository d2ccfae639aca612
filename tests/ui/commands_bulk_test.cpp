// The tool-bar commands over a few hundred torrents (fake engine, real torrent database on
// disk): each one stores what it did and the main thread is never held longer than the bound
// while it runs; a close during a delete-all leaves every torrent whole or gone.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "components/Wait_Control.h"
#include "support/MainWindowFixture.h"

using namespace mttest;

namespace {

constexpr int kTorrents = 300;
// The longest the main thread may stay away from its event loop during a command.
#if defined(__SANITIZE_THREAD__)
// The thread sanitizer makes every memory access many times slower, the slices included.
constexpr double kBoundMs = 1000;
#elif defined(__SANITIZE_ADDRESS__)
// So does the address sanitizer, about twice.
constexpr double kBoundMs = 250;
#else
constexpr double kBoundMs = 100;
#endif

// Fires from the event loop every millisecond and keeps the longest gap between two firings.
class THeartbeat {
 public:
  THeartbeat() {
    fTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      const qint64 now = fClock.nsecsElapsed();
      fLongest = std::max(fLongest, now - fLast);
      fLast = now;
    });
    fClock.start();
    fTimer.start(1);
  }
  double LongestMs() const { return fLongest / 1e6; }

 private:
  QTimer fTimer;
  QElapsedTimer fClock;
  qint64 fLast = 0;
  qint64 fLongest = 0;
};

struct Bulk : MainWindowFixture {
  FakeRimeflow fake;
  QString folder;

  void SetUp() override {
    MainWindowFixture::SetUp();
    UseTextTorrents(fake);
  }

  // kTorrents rows of one 16-byte file each, on disk in their own folders.
  void Store(bool aPaused) {
    folder = MakeTempDir(QStringLiteral("dl"));
    TorrentData->TorrConnection.StartTransaction();
    for (int i = 0; i < kTorrents; ++i) {
      const QString name = QStringLiteral("t") + QString::number(i);
      TStoredRow row;
      row.addDate = DateTimeToAddDate(QDateTime(QDate(2024, 3, 1), QTime(10, 0))) + (qint64(i) << 16);
      row.paused = aPaused;
      row.torrentFile = FakeTorrentText(name, {{16, name + QStringLiteral("\\f.bin"), 1, 0}});
      row.destPath = folder;
      row.files.emplace_back(0, true);
      QDir().mkpath(folder + QLatin1Char('/') + name);
      QFile f(folder + QLatin1Char('/') + name + QStringLiteral("/f.bin"));
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(16, 'x'));
      InsertStoredRow(*TorrentData, row);
    }
    TorrentData->TorrConnection.Commit();
  }

  void OpenFake() {
    Open(fake.table());
    List().Model().TorrentCollection()->SetDeleteTimings(TDeleteTimings{0, 0, 3, 0});
    ASSERT_TRUE(NextRefresh());
  }

  qint64 Rows(const char* aWhere = "1") {
    return QueryInt(*TorrentData,
                    QStringLiteral("SELECT COUNT(*) FROM Torrents WHERE ") + QLatin1String(aWhere));
  }

  int FilesLeft() {
    int n = 0;
    for (int i = 0; i < kTorrents; ++i)
      n += QFile::exists(folder + QStringLiteral("/t") + QString::number(i) + QStringLiteral("/f.bin"));
    return n;
  }
};

struct BulkCase {
  const char* name;
  bool storedPaused;
  const char* before;  // a command run first, not measured; null for none
  const char* button;
  int deleteAnswer;       // for "Удалить все": 1 with the files, 2 the torrents only
  const char* rowsAfter;  // SQL condition every row left must meet
  int rowsLeft;
  int filesLeft;
};

struct BulkCommand : Bulk, ::testing::WithParamInterface<BulkCase> {};

TEST_P(BulkCommand, StoresWhatItDidAndNeverHoldsTheWindowLongerThanTheBound) {
  const BulkCase& c = GetParam();
  Store(c.storedPaused);
  TProgramParams(ProgramData).SetMaxActiveTorrents(kTorrents * 2 + 10);
  OpenFake();
  ASSERT_EQ(List().PanelsCount(), kTorrents);
  if (c.deleteAnswer) prompt.ext1Answers.push_back([&] { return c.deleteAnswer; });

  if (c.before) {
    QTest::mouseClick(Named<QPushButton>(c.before), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->CommandBusy(); }, 60000));
  }
  THeartbeat beat;
  QTest::mouseClick(Named<QPushButton>(c.button), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->CommandBusy(); }, 60000));
  const double longest = beat.LongestMs();

  EXPECT_LE(longest, kBoundMs) << "the main thread was held " << longest << " ms";
  EXPECT_EQ(Rows(), c.rowsLeft);
  EXPECT_EQ(Rows(c.rowsAfter), c.rowsLeft);
  EXPECT_EQ(FilesLeft(), c.filesLeft);
  EXPECT_EQ(prompt.Count("message"), 0);
  EXPECT_FALSE(Named<TWaitControl>("Wait")->isVisible());
  EXPECT_TRUE(Named<QTimer>("TimerRefresher")->isActive());
  if (c.rowsLeft == 0) {
    EXPECT_EQ(List().PanelsCount(), 0);
    EXPECT_EQ(List().Model().TorrentCollection()->Count(), 0);
    EXPECT_EQ(fake.CountCalls("DeleteTorrent"), kTorrents);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BulkCommand,
    ::testing::Values(
        BulkCase{"StartAll", true, nullptr, "BStartAll", 0, "T_FlagPaused = 0", kTorrents, kTorrents},
        BulkCase{"StopAll", true, "BStartAll", "BStopAll", 0, "T_FlagPaused <> 0", kTorrents, kTorrents},
        BulkCase{"DeleteAllTorrentsOnly", false, nullptr, "BDeleteAll", 2, "1", 0, kTorrents},
        BulkCase{"DeleteAllWithFiles", true, nullptr, "BDeleteAll", 1, "1", 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// A close in the middle of a delete-all: the window goes at once after the torrent in hand,
// and the next start finds each torrent whole (its row) or gone (neither row nor engine
// torrent), never a row whose torrent the engine no longer has.
struct CloseCase {
  const char* name;
  int answer;
};

struct CloseDuringDeleteAll : Bulk, ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuringDeleteAll, EndsSoonAndLeavesEachTorrentWholeOrGone) {
  Store(false);
  OpenFake();
  prompt.ext1Answers.push_back([&] { return GetParam().answer; });
  QTest::mouseClick(Named<QPushButton>("BDeleteAll"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return Named<TWaitControl>("Wait")->isVisible(); }, 10000));
  QElapsedTimer closing;
  closing.start();
  Named<QAction>("miClose")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 10000));
  EXPECT_LT(closing.elapsed(), 3000);
  CloseWindow();

  // The rows go together: all of them or none. Rows gone, every torrent has left the engine
  // (and its resume data with it), deleted by the command or by the close.
  const qint64 left = Rows();
  EXPECT_TRUE(left == 0 || left == kTorrents) << left;
  if (left == 0) {
    EXPECT_EQ(fake.CountCalls("DeleteTorrent"), kTorrents);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseDuringDeleteAll,
                         ::testing::Values(CloseCase{"TorrentsOnly", 2}, CloseCase{"WithFiles", 1}),
                         [](const auto& i) { return std::string(i.param.name); });

// One torrent deleted with its files, among a few hundred: the files go off the main thread
// as soon as they can, a file that stays is the question "files cannot be deleted" answered
// without a nested loop, and the main thread is never held longer than the bound throughout.
struct OneDeleteCase {
  const char* name;
  bool locked;  // the file stays (a folder with something in it stands in its name)
  // The answers to the question, in order; before each, whether the file is let go first.
  std::vector<std::pair<bool, bool>> answers;  // {unlock first, "Да"}
  bool fileGone;
  int firstPauseMs;
};

struct OneDeleteWithFiles : Bulk, ::testing::WithParamInterface<OneDeleteCase> {};

TEST_P(OneDeleteWithFiles, NeverHoldsTheWindowAndAsksAboutLockedFilesWithoutWaiting) {
  const OneDeleteCase& c = GetParam();
  Store(true);
  OpenFake();
  List().Model().TorrentCollection()->SetDeleteTimings(TDeleteTimings{c.firstPauseMs, 300, 3, 0});
  ASSERT_FALSE(List().PanelsOnScreen().empty());
  TTorrentPanel* panel = List().PanelsOnScreen().front();
  const QString file = folder + QLatin1Char('/') +
                       mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LFileName"))->text() +
                       QStringLiteral("/f.bin");
  ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
  if (c.locked) {
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
  }
  auto unlock = [&] {
    QDir(file).removeRecursively();
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  };
  prompt.ext1Answers.push_back([] { return 1; });
  for (const auto& [unlockFirst, yes] : c.answers)
    prompt.yesNoAnswers.push_back([&unlock, unlockFirst = unlockFirst, yes = yes] {
      if (unlockFirst) unlock();
      return yes;
    });

  THeartbeat beat;
  QElapsedTimer took;
  took.start();
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*panel, QStringLiteral("BDelete")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->CommandBusy(); }, 20000));
  const qint64 elapsed = took.elapsed();
  const double longest = beat.LongestMs();

  EXPECT_LE(longest, kBoundMs) << "the main thread was held " << longest << " ms";
  EXPECT_EQ(prompt.Count("yesno"), static_cast<int>(c.answers.size()));
  for (const TShown& s : prompt.shown)
    if (s.kind == "yesno") {
      EXPECT_EQ(s.regime, TMessageKind::Warning);
    }
  EXPECT_EQ(prompt.Count("message"), 0);
  EXPECT_EQ(QFileInfo::exists(file), !c.fileGone);
  EXPECT_EQ(Rows(), kTorrents - 1);
  EXPECT_EQ(List().PanelsCount(), kTorrents - 1);
  EXPECT_EQ(fake.CountCalls("DeleteTorrent"), 1);
  EXPECT_EQ(FilesLeft(), kTorrents - (c.fileGone ? 1 : 0));  // the others' files stay
  // Files the engine has let go end the deletion then, not after the pause that allows for it.
  if (!c.locked) {
    EXPECT_LT(elapsed, c.firstPauseMs);
  }
  EXPECT_FALSE(Named<TWaitControl>("Wait")->isVisible());
  EXPECT_TRUE(Named<QTimer>("TimerRefresher")->isActive());
}

INSTANTIATE_TEST_SUITE_P(
    Files, OneDeleteWithFiles,
    ::testing::Values(OneDeleteCase{"Free", false, {}, true, 5000},
                      OneDeleteCase{"LockedThenLetGoBeforeYes", true, {{true, true}}, true, 300},
                      OneDeleteCase{"LockedAndGivenUp", true, {{false, false}}, false, 300},
                      OneDeleteCase{
                          "StillLockedAtTheFirstYes", true, {{false, true}, {true, true}}, true, 300}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
