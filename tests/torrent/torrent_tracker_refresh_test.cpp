// The torrent tracker against the fake engine and a real torrent database: the sums of a
// refresh, the completed flag, the file list, priorities and the pause/resume retry.
#include <gtest/gtest.h>

#include <cerrno>

#include "support/CollectionFixture.h"
#include "support/TorrentDataAccess.h"
#include "torrent/UStorageTrouble.h"

using namespace mttest;

namespace {

struct TrackerFixture : CollectionFixture {
  void SetUp() override {
    CollectionFixture::SetUp();
    UseTextTorrents(fake);
    Open();
  }
  TTorrentTrackerPtr Add(const QString& aName, const std::vector<FakeFile>& aFiles) {
    auto t = coll->AddTorrent(TorrentFile(aName, aFiles), work + QStringLiteral("/dl"));
    EXPECT_TRUE(t);
    return t;
  }
  qint64 CompletedFlag(const TTorrentTrackerPtr& t) {
    return QueryInt(*data, QStringLiteral("SELECT T_FlagCompleted FROM Torrents WHERE T_ID = :I"),
                    {{QStringLiteral("I"), t->BaseID()}});
  }
  qint64 PausedFlag(const TTorrentTrackerPtr& t) {
    return QueryInt(*data, QStringLiteral("SELECT T_FlagPaused FROM Torrents WHERE T_ID = :I"),
                    {{QStringLiteral("I"), t->BaseID()}});
  }
};

// ---- the sums of one refresh ----

struct RefreshCase {
  const char* name;
  std::vector<FakeFile> files;  // priority as the engine reports it
  std::uint64_t totalSize;
  std::uint64_t downSize;
  std::int32_t priority;
  bool completed;
};

struct RefreshSums : TrackerFixture, ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshSums, SumsOverTheChosenFilesOnly) {
  const RefreshCase& c = GetParam();
  auto t = Add(QStringLiteral("sums"), {});
  Engine(t).files = c.files;
  t->RefreshInfo();
  const TTrackerValues v = t->Values();
  EXPECT_EQ(v.TotalSize, c.totalSize);
  EXPECT_EQ(v.DownSize, c.downSize);
  EXPECT_EQ(v.Priority, c.priority);
  EXPECT_EQ(v.IsCompleted, c.completed);
  EXPECT_EQ(v.UpSize, 0u);
  EXPECT_EQ(+v.TorrentInfo.NumFiles, c.files.size());
  EXPECT_EQ(CompletedFlag(t), c.completed ? 1 : 0);
}

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshSums,
    ::testing::Values(
        RefreshCase{"NoFiles", {}, 0, 0, -1, true},
        RefreshCase{"AllDropped", {{100, "a", 0, 10}, {50, "b", 0, 0}}, 0, 0, 0, true},
        RefreshCase{"DownloadedEqualsSize", {{100, "a", 1, 100}}, 100, 100, 1, true},
        RefreshCase{"OneByteShort", {{100, "a", 1, 99}}, 100, 99, 1, false},
        RefreshCase{"DroppedFileIgnoredInSums", {{100, "a", 2, 100}, {70, "b", 0, 3}}, 100, 100, 0, true},
        RefreshCase{"LowestPriorityWins", {{10, "a", 2, 0}, {10, "b", 1, 10}}, 20, 10, 1, false},
        RefreshCase{"SumsBeyond32Bits",
                    {{3 * kGiB, "a", 1, 3 * kGiB}, {2 * kGiB, "b", 1, kGiB}},
                    5 * kGiB,
                    4 * kGiB,
                    1,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackerFixture, SpeedsAreThePayloadRatesAndSeedsCome) {
  auto t = Add(QStringLiteral("speed"), {{100, "a", 1, 0}});
  Engine(t).downloadRate = 5000;
  Engine(t).uploadRate = 700;
  Engine(t).seeds = 3;
  t->RefreshInfo();
  TTrackerValues v = t->Values();
  EXPECT_EQ(v.DownSpeed, 5000u);
  EXPECT_EQ(v.UpSpeed, 700u);
  EXPECT_EQ(v.SeedsCount, 3u);
  t->ReinitSpeedometers();
  v = t->Values();
  EXPECT_EQ(v.DownSpeed, 0u);
  EXPECT_EQ(v.DownSize, 0u);
  EXPECT_EQ(v.UpSpeed, 0u);
  EXPECT_EQ(v.TotalSize, 100u);  // not a speedometer
}

TEST_F(TrackerFixture, TheCompletedFlagIsWrittenOnlyWhenItChanges) {
  auto t = Add(QStringLiteral("flag"), {{100, "a", 1, 0}});
  EXPECT_FALSE(t->IsCompleted());
  EXPECT_EQ(CompletedFlag(t), 0);

  // A value only a write of ours could change: unchanged completion leaves it alone.
  TTorrentDataTestAccess::ExecTor(*data, QStringLiteral("UPDATE Torrents SET T_FlagCompleted = 7"));
  t->RefreshInfo();
  t->RefreshInfo();
  EXPECT_EQ(CompletedFlag(t), 7);

  Engine(t).files[0].downloaded = 100;
  t->RefreshInfo();
  EXPECT_TRUE(t->IsCompleted());
  EXPECT_EQ(CompletedFlag(t), 1);
}

TEST_F(TrackerFixture, FilesAreReadAgainOnlyWhenTheRecordMovesOrAPriorityIsSet) {
  auto t = Add(QStringLiteral("idle"), {{100, "a", 1, 50}, {100, "b", 1, 0}});
  t->RefreshInfo();
  EXPECT_EQ(t->Values().DownSize, 50u);
  const int read = fake.CountCalls("GetFileInfo(");
  t->RefreshInfo();
  t->RefreshInfo();
  EXPECT_EQ(fake.CountCalls("GetFileInfo("), read) << "an idle torrent costs its record only";

  // The record runs ahead of the files' progress: the files are read until they agree.
  Engine(t).recordDown = 150;
  t->RefreshInfo();
  EXPECT_EQ(t->Values().DownSize, 50u);
  Engine(t).files[1].downloaded = 100;
  t->RefreshInfo();
  EXPECT_EQ(t->Values().DownSize, 150u);
  EXPECT_EQ(t->Values().TotalSize, 200u);

  // A file switched off changes the sums though the record stays as it was.
  t->SetFileLaunch(1, false);
  t->RefreshInfo();
  EXPECT_EQ(t->Values().TotalSize, 100u);
  EXPECT_EQ(t->Values().DownSize, 50u);
  EXPECT_FALSE(t->IsCompleted());
}

TEST_F(TrackerFixture, ListOfFilesIsBuiltOnceWithSlashes) {
  auto t = Add(QStringLiteral("list"), {{1, "Папка\\a.bin", 1, 0}, {2, "b.bin", 1, 0}});
  const QStringList expected{QStringLiteral("Папка/a.bin"), QStringLiteral("b.bin")};
  EXPECT_EQ(t->ListOfFiles(), expected);
  const int infos = fake.CountCalls("GetTorrentInfo");
  Engine(t).files.push_back({3, "c.bin", 1, 0});
  EXPECT_EQ(t->ListOfFiles(), expected);
  EXPECT_EQ(fake.CountCalls("GetTorrentInfo"), infos);  // the second read does not refresh
}

TEST_F(TrackerFixture, RaisingAndLoweringPriorityLeavesDroppedFilesOff) {
  auto t = Add(QStringLiteral("prio"), {{10, "a", 1, 0}, {10, "b", 1, 0}, {10, "c", 1, 0}});
  t->SetFileLaunch(1, false);
  t->RefreshInfo();
  EXPECT_EQ(t->Priority(), 0);

  t->SetPriority(2);
  EXPECT_EQ(Engine(t).files[0].priority, 2u);
  EXPECT_EQ(Engine(t).files[1].priority, 0u);
  EXPECT_EQ(Engine(t).files[2].priority, 2u);
  EXPECT_FALSE(t->GetFileLaunched(1));
  t->SetPriority(1);
  EXPECT_EQ(Engine(t).files[0].priority, 1u);
  EXPECT_EQ(Engine(t).files[1].priority, 0u);

  const int calls = fake.CountCalls("SetFilePriority");
  t->SetPriority(-1);
  EXPECT_EQ(fake.CountCalls("SetFilePriority"), calls);
  // The choice the user made is still what the database says.
  EXPECT_EQ(
      QueryInt(*data, QStringLiteral("SELECT F_Selected FROM Files WHERE F_Torrent = :T AND F_Index = 1"),
               {{QStringLiteral("T"), t->BaseID()}}),
      0);
}

TEST_F(TrackerFixture, SetFileLaunchChoosesInTheEngineAndRecordsTheChoice) {
  auto t = Add(QStringLiteral("launch"), {{10, "a", 1, 0}, {10, "b", 1, 0}});
  t->SetFileLaunch(0, false);
  EXPECT_FALSE(t->GetFileLaunched(0));
  EXPECT_TRUE(t->GetFileLaunched(1));
  t->SetFileLaunch(0, true);
  EXPECT_TRUE(t->GetFileLaunched(0));
  EXPECT_EQ(FileRows(t->BaseID()), 1);  // the second choice replaced the first row
  EXPECT_EQ(
      QueryInt(*data, QStringLiteral("SELECT F_Selected FROM Files WHERE F_Torrent = :T AND F_Index = 0"),
               {{QStringLiteral("T"), t->BaseID()}}),
      1);
}

// ---- pause and resume with the retry question ----

struct RetryCase {
  const char* name;
  bool pause;                         // PauseTorrent, else ResumeTorrent
  std::vector<std::uint32_t> engine;  // the engine's answers, in turn
  std::vector<bool> answers;          // "Повторить" (true) or "Отмена"
  bool paused;                        // IsPaused afterwards, and the stored flag
  int questions;
};

struct PauseResumeRetry : TrackerFixture, ::testing::WithParamInterface<RetryCase> {};

TEST_P(PauseResumeRetry, RetriesWhileTheUserAsksAndStoresTheOutcome) {
  const RetryCase& c = GetParam();
  auto t = Add(QStringLiteral("Фильм"), {{10, "a", 1, 0}});
  if (!c.pause) {
    t->PauseTorrent();
    ASSERT_TRUE(t->IsPaused());
  }
  // The engine's answers in turn: the first before the call, the next one whenever the
  // user chooses "Повторить".
  std::deque<std::uint32_t> engine(c.engine.begin(), c.engine.end());
  std::uint32_t& result = c.pause ? fake.pauseResult : fake.resumeResult;
  auto loadNext = [&] {
    ASSERT_FALSE(engine.empty());
    result = engine.front();
    engine.pop_front();
  };
  loadNext();
  int retries = 0;
  for (bool answer : c.answers) {
    prompt.retryAnswers.push_back([&, answer] {
      if (answer) {
        ++retries;
        loadNext();
      }
      return answer;
    });
  }
  const std::string call = c.pause ? "TorrentPause" : "TorrentResume";
  const int before = fake.CountCalls(call);
  if (c.pause) {
    t->PauseTorrent();
  } else {
    t->ResumeTorrent();
  }

  EXPECT_EQ(t->IsPaused(), c.paused);
  EXPECT_EQ(PausedFlag(t), c.paused ? 1 : 0);
  EXPECT_EQ(prompt.Count("retry"), c.questions);
  EXPECT_EQ(fake.CountCalls(call) - before, 1 + retries);
  EXPECT_TRUE(engine.empty());
  for (const TShown& s : prompt.shown) {
    EXPECT_EQ(s.regime, TMessageKind::Attention2);
    EXPECT_TRUE(s.caption.isEmpty());
    EXPECT_EQ(s.text, (c.pause ? QStringLiteral("Не удалось остановить закачку\r\nФильм")
                               : QStringLiteral("Не удалось возобновить закачку\r\nФильм")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PauseResumeRetry,
    ::testing::Values(RetryCase{"PauseAtOnce", true, {1}, {}, true, 0},
                      RetryCase{"PauseRefusedThenCancelled", true, {0}, {false}, false, 1},
                      RetryCase{"PauseRefusedTwiceThenDone", true, {0, 0, 1}, {true, true}, true, 2},
                      RetryCase{"ResumeAtOnce", false, {1}, {}, false, 0},
                      RetryCase{"ResumeRefusedThenCancelled", false, {0}, {false}, true, 1},
                      RetryCase{"ResumeRefusedThenDone", false, {0, 1}, {true}, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A completed flag that cannot be written (a full disk, a locked database) stops nothing:
// the refresh ends well, the torrent counts as complete, the user is told once, and later
// refreshes write the row until it takes.
TEST_F(TrackerFixture, AFailedCompletionWriteIsToldOnceAndTheCompletionHolds) {
  ResetStoreTroubleTold();
  auto a = Add(QStringLiteral("flag"), {{100, "a", 1, 0}});
  auto b = Add(QStringLiteral("other"), {{100, "b", 1, 0}});
  ASSERT_EQ(CompletedFlag(a), 0);
  // The database refuses every write of the flag, as one on a full disk would.
  TTorrentDataTestAccess::ExecTor(*data, QStringLiteral("CREATE TABLE Refuse (n integer)"));
  TTorrentDataTestAccess::ExecTor(*data, QStringLiteral("INSERT INTO Refuse VALUES (1)"));
  TTorrentDataTestAccess::ExecTor(
      *data,
      QStringLiteral(
          "CREATE TRIGGER RefuseFlag BEFORE UPDATE OF T_FlagCompleted ON Torrents "
          "WHEN EXISTS (SELECT 1 FROM Refuse) BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END"));

  Engine(a).files[0].downloaded = 100;
  Engine(b).files[0].downloaded = 100;
  EXPECT_NO_THROW(a->RefreshInfo());
  EXPECT_NO_THROW(b->RefreshInfo());
  EXPECT_NO_THROW(a->RefreshInfo());
  EXPECT_TRUE(a->IsCompleted()) << "the completion holds without its row";
  EXPECT_TRUE(b->IsCompleted());
  EXPECT_EQ(a->Values().DownSize, 100u);
  EXPECT_EQ(CompletedFlag(a), 0);
  ASSERT_EQ(prompt.Count("message"), 1) << prompt.Summary().join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(
      prompt.shown[0].text.startsWith(QStringLiteral("Не удалось сохранить изменения в списке торрентов")))
      << prompt.shown[0].text.toStdString();

  TTorrentDataTestAccess::ExecTor(*data, QStringLiteral("DELETE FROM Refuse"));
  a->RefreshInfo();
  EXPECT_EQ(CompletedFlag(a), 1) << "the next refresh writes the row";
  EXPECT_EQ(CompletedFlag(b), 0);
  b->RefreshInfo();
  EXPECT_EQ(CompletedFlag(b), 1);
  EXPECT_EQ(prompt.Count("message"), 1);
  ResetStoreTroubleTold();
}

TEST_F(TrackerFixture, ARemovedTrackerNoLongerReachesTheEngine) {
  auto t = Add(QStringLiteral("gone"), {{10, "a", 1, 0}});
  ASSERT_TRUE(coll->DeleteTorrent(t, TTorrentDeleteMode::tdmTorrent));
  EXPECT_TRUE(t->IsRemoved());
  const std::size_t calls = fake.calls.size();
  t->RefreshInfo();
  t->PauseTorrent();
  t->SetPriority(2);
  t->SetFileLaunch(0, false);
  EXPECT_EQ(fake.calls.size(), calls);
  EXPECT_EQ(t->Name(), QStringLiteral("gone"));  // still readable
}

// ---- a torrent stopped by an error ----

TEST(TorrentErrorText, NamesTheFolderAndTheCauseInRussian) {
  const QString folder = QStringLiteral("/home/user/Загрузки");
  struct Case {
    std::uint32_t error;
    QString text;
  };
  const Case cases[] = {
      {ENOSPC, QStringLiteral("Ошибка записи в папку \"/home/user/Загрузки\": нет места на диске")},
      {EDQUOT, QStringLiteral("Ошибка записи в папку \"/home/user/Загрузки\": нет места на диске")},
      {EACCES, QStringLiteral("Ошибка записи в папку \"/home/user/Загрузки\": нет доступа")},
      {EROFS,
       QStringLiteral("Ошибка записи в папку \"/home/user/Загрузки\": диск доступен только для чтения")},
      {0, QStringLiteral("Ошибка диска в папке \"/home/user/Загрузки\"")},
      {ENODEV, QStringLiteral("Ошибка диска в папке \"/home/user/Загрузки\" (код ошибки 19)")},
  };
  for (const Case& c : cases) EXPECT_EQ(TorrentErrorText(folder, c.error), c.text) << c.error;
}

TEST_F(TrackerFixture, AnEngineErrorShowsUntilResumeClearsIt) {
  auto t = Add(QStringLiteral("full"), {{100, "a", 1, 10}});
  Engine(t).stoppedByError = true;
  Engine(t).errorNumber = ENOSPC;
  t->RefreshInfo();
  TTrackerValues v = t->Values();
  EXPECT_TRUE(v.HasError);
  EXPECT_EQ(v.ErrorText, TorrentErrorText(t->PathToFile(), ENOSPC));
  EXPECT_TRUE(v.ErrorText.contains(t->PathToFile())) << v.ErrorText.toStdString();
  EXPECT_FALSE(v.IsPaused) << "an error is not a pause the user chose";
  EXPECT_EQ(PausedFlag(t), 0);

  t->ResumeTorrent();
  EXPECT_FALSE(t->Values().HasError);
  EXPECT_FALSE(Engine(t).stoppedByError);
  t->RefreshInfo();
  v = t->Values();
  EXPECT_FALSE(v.HasError);
  EXPECT_TRUE(v.ErrorText.isEmpty());
}

// What Refresh hands back is what it published: the figures and the error's text of the same
// refresh; a torrent gone from the collection gives the figures it last had, reading nothing.
TEST_F(TrackerFixture, RefreshHandsBackTheFiguresItPublished) {
  auto t = Add(QStringLiteral("full"), {{100, "a", 1, 40}, {50, "b", 1, 0}});
  t->SetFileLaunch(1, false);
  Engine(t).uploadRate = 300;
  Engine(t).seeds = 2;
  QString text = QStringLiteral("не тронут");
  TTrackerFigures f = t->Refresh(&text);
  EXPECT_EQ(f.DownSize, 40u);
  EXPECT_EQ(f.TotalSize, 100u);
  EXPECT_EQ(f.UpSpeed, 300u);
  EXPECT_EQ(f.SeedsCount, 2u);
  EXPECT_EQ(f.Priority, 0);
  EXPECT_FALSE(f.HasError);
  EXPECT_EQ(text, QStringLiteral("не тронут")) << "no error: the text is left alone";

  Engine(t).stoppedByError = true;
  Engine(t).errorNumber = ENOSPC;
  f = t->Refresh(&text);
  EXPECT_TRUE(f.HasError);
  EXPECT_EQ(text, TorrentErrorText(t->PathToFile(), ENOSPC));
  EXPECT_EQ(text, t->Values().ErrorText);

  coll->DeleteTorrent(t, TTorrentDeleteMode::tdmTorrent);
  const int reads = fake.CountCalls("GetTorrentInfo(");
  QString gone;
  f = t->Refresh(&gone);
  EXPECT_EQ(fake.CountCalls("GetTorrentInfo("), reads);
  EXPECT_EQ(f.DownSize, 40u);
  EXPECT_TRUE(f.HasError);
  EXPECT_EQ(gone, text);
}

// A refresh writes the record's figures and its name only when the name differs: the record
// the tracker keeps is the engine's all the same, a name that changes included.
TEST_F(TrackerFixture, TheRecordKeptIsTheEnginesNameIncluded) {
  auto t = Add(QStringLiteral("длинное имя торрента"), {{100, "a", 1, 100}, {20, "b", 1, 0}});
  t->RefreshInfo();
  EXPECT_EQ(RecordText(t->TorrentInfo().Name), QStringLiteral("длинное имя торрента"));
  EXPECT_EQ(t->TorrentInfo().NumFiles, 2u);
  // The last two fill the record's whole name: 255 units and no NUL, the second cut to them.
  const QString whole(static_cast<int>(kRimeflowNameUnits), QChar(u'я'));
  const QString longer = whole + QStringLiteral("лишнее");
  for (const QString& name : {QStringLiteral("к"), QStringLiteral("длинное имя торрента"),
                              QStringLiteral("длинное имя торрентов"), QString(), whole, longer}) {
    Engine(t).name = name;
    Engine(t).files[1].downloaded += 5;
    Engine(t).downloadRate += 1;
    t->RefreshInfo();
    const TMyTorrent kept = t->TorrentInfo();
    EXPECT_EQ(RecordText(kept.Name), name.left(static_cast<int>(kRimeflowNameUnits)));
    EXPECT_EQ(kept.DownSize, Engine(t).files[1].downloaded + 100);
    EXPECT_EQ(kept.download_payload_rate, Engine(t).downloadRate);
  }
}

// A resume that clears the error while a refresh reads the engine (the refresh runs on its
// own thread) is not undone by that refresh's older reading.
TEST_F(TrackerFixture, AResumeDuringARefreshKeepsTheErrorCleared) {
  auto t = Add(QStringLiteral("full"), {{100, "a", 1, 10}});
  Engine(t).stoppedByError = true;
  Engine(t).errorNumber = ENOSPC;
  t->RefreshInfo();
  ASSERT_TRUE(t->Values().HasError);
  bool resumed = false;
  fake.afterGetAlert = [&](std::uint32_t) {
    if (resumed) return;
    resumed = true;
    t->ResumeTorrent();  // "Запустить все" between the refresh's reading and its use
  };
  t->RefreshInfo();
  fake.afterGetAlert = nullptr;
  ASSERT_TRUE(resumed);
  EXPECT_FALSE(Engine(t).stoppedByError);
  EXPECT_FALSE(t->Values().HasError) << "the refresh's older reading undid the resume";
  t->RefreshInfo();
  EXPECT_FALSE(t->Values().HasError);
  // A new error after the resume is taken as ever.
  Engine(t).stoppedByError = true;
  t->RefreshInfo();
  EXPECT_TRUE(t->Values().HasError);
}

}  // namespace
