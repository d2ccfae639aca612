// The torrent collection against the fake engine and a real torrent database in the
// program's data folder: restoring, adding, previewing, deleting and counting.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

#include "support/CollectionFixture.h"
#include "support/TorrentDataAccess.h"
#include "torrent/UStorageTrouble.h"

using namespace mttest;

namespace {

struct Collection : CollectionFixture {
  void SetUp() override {
    CollectionFixture::SetUp();
    UseTextTorrents(fake);
  }
  QString Dest(const QString& aName = QStringLiteral("dl")) { return work + QLatin1Char('/') + aName; }
  std::vector<std::uint32_t> EnginePriorities(const TTorrentTrackerPtr& t) {
    std::vector<std::uint32_t> p;
    for (const FakeFile& f : Engine(t).files) p.push_back(f.priority);
    return p;
  }
};

const std::vector<FakeFile> kThreeFiles{{10, "a.bin", 1, 0}, {20, "b.bin", 1, 0}, {30, "c.bin", 1, 0}};

// ---- restoring at start ----

TEST_F(Collection, RestoresOldestFirstWithPausedStateAndFileChoiceAndSkipsARefusedRow) {
  const qint64 newest = InsertStoredRow(
      *data, {300, false, false, FakeTorrentText("newest", kThreeFiles), Dest("n"), {{1, true}, {2, false}}});
  const qint64 paused = InsertStoredRow(
      *data, {100, true, false, FakeTorrentText("paused", kThreeFiles), Dest("p"), {{0, true}, {2, true}}});
  InsertStoredRow(*data, {200, false, false, "refuse", Dest("r"), {}});
  // Same date as "paused" but added later: comes right after it.
  const qint64 sameDate =
      InsertStoredRow(*data, {100, false, true, FakeTorrentText("sameDate", kThreeFiles), Dest("s"), {}});

  Open();

  ASSERT_EQ(coll->Count(), 3);
  const auto items = coll->Items();
  EXPECT_EQ(items[0]->BaseID(), paused);
  EXPECT_EQ(items[1]->BaseID(), sameDate);
  EXPECT_EQ(items[2]->BaseID(), newest);
  EXPECT_EQ(items[0]->Name(), QStringLiteral("paused"));
  EXPECT_EQ(items[0]->PathToFile(), Dest("p"));

  EXPECT_TRUE(items[0]->IsPaused());
  EXPECT_TRUE(Engine(items[0]).paused);
  EXPECT_FALSE(items[1]->IsPaused());
  EXPECT_TRUE(items[1]->IsCompleted());  // the stored flag, until the first refresh
  EXPECT_FALSE(Engine(items[2]).paused);

  // The stored choice holds for the paused torrent too.
  EXPECT_EQ(EnginePriorities(items[0]), (std::vector<std::uint32_t>{1, 0, 1}));
  EXPECT_EQ(EnginePriorities(items[1]), (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(EnginePriorities(items[2]), (std::vector<std::uint32_t>{0, 1, 0}));
  // Only files whose engine priority said otherwise were changed: 1 + 3 + 2 of the nine.
  EXPECT_EQ(fake.CountCalls("SetFilePriority"), 6);
  items[0]->ResumeTorrent();
  EXPECT_EQ(EnginePriorities(items[0]), (std::vector<std::uint32_t>{1, 0, 1}));

  // Every restored tracker names the one scratch file, which holds the last row's torrent.
  for (const auto& t : items) EXPECT_EQ(t->PathToTorrent(), TTorrentCollection::ScratchFilePath());
  EXPECT_EQ(ReadBytes(TTorrentCollection::ScratchFilePath()), FakeTorrentText("newest", kThreeFiles));

  EXPECT_EQ(fake.torrents.size(), 3u);  // the refused row left nothing in the engine
  EXPECT_EQ(prompt.shown.size(), 0u);
  EXPECT_EQ(TorrentRows(), 4);  // rows are never dropped by a restore
}

TEST_F(Collection, NothingIsRestoredWhenTheEngineDidNotStart) {
  InsertStoredRow(*data, {1, false, false, FakeTorrentText("x", kThreeFiles), Dest(), {}});
  fake.initHandle = 0;
  Open();
  EXPECT_EQ(coll->Count(), 0);
  EXPECT_EQ(fake.CountCalls("AddTorrent"), 0);
}

TEST_F(Collection, AnUnreadableTableEndsTheRestoreWithTheMessage) {
  TTorrentDataTestAccess::ExecTor(*data, QStringLiteral("DROP TABLE Torrents"));
  Open();
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_EQ(prompt.shown[0].regime, TMessageKind::ErrorOccurred);
  EXPECT_TRUE(
      prompt.shown[0].text.startsWith(QStringLiteral("Не удалось загрузить список торрентов. Ошибка: ")));
}

// A row's blob pattern, and the file offset of a page that holds nothing but the middle of it
// (an overflow page of that row alone); -1 when there is none.
QByteArray RowPattern(int aRow) {
  return QByteArray("r") + QByteArray::number(aRow).rightJustified(2, '0');
}

qint64 PageInsideBlobOf(const QByteArray& aFile, int aRow) {
  const int pageSize = (static_cast<unsigned char>(aFile[16]) << 8) | static_cast<unsigned char>(aFile[17]);
  const QByteArray run = RowPattern(aRow).repeated(pageSize / 3 + 4);
  for (qint64 page = pageSize; page + pageSize <= aFile.size(); page += pageSize) {
    // An overflow page: 4 bytes of the next page's number, then the blob's bytes.
    if (aFile.mid(page + 4, pageSize - 4).size() == pageSize - 4 &&
        run.contains(aFile.mid(page + 4, pageSize - 4)))
      return page;
  }
  return -1;
}

TEST_F(Collection, ADamagedRowCostsThatRowOnlyAndTheDamagedFileIsKeptBeside) {
  constexpr int kRows = 40;
  constexpr int kDamaged = 17;
  for (int i = 1; i <= kRows; ++i) {
    QByteArray torrent = FakeTorrentText(QStringLiteral("t%1").arg(i), kThreeFiles);
    torrent += "pad=" + RowPattern(i).repeated(7000) + "\n";
    InsertStoredRow(*data, {i, false, false, torrent, Dest(QStringLiteral("d%1").arg(i)), {}});
  }
  data->TorrConnection.Close();
  QByteArray file = ReadBytes(DatabasePath());
  const qint64 page = PageInsideBlobOf(file, kDamaged);
  ASSERT_GT(page, 0);
  const int pageSize = (static_cast<unsigned char>(file[16]) << 8) | static_cast<unsigned char>(file[17]);
  file.replace(page, pageSize, QByteArray(pageSize, '\0'));
  ASSERT_TRUE(WriteBytes(DatabasePath(), file));
  ASSERT_TRUE(data->ConnectToBase(DatabasePath()));

  Open();
  ASSERT_EQ(coll->Count(), kRows - 1);
  for (const auto& t : coll->Items()) EXPECT_NE(t->Name(), QStringLiteral("t%1").arg(kDamaged));
  EXPECT_EQ(coll->Item(0)->Name(), QStringLiteral("t1"));
  EXPECT_EQ(coll->Item(kRows - 2)->Name(), QStringLiteral("t%1").arg(kRows));
  // The full check finds the damaged page at connection: the file is kept beside and its
  // readable rows carried into a new one, which the user is told when the file is connected.
  EXPECT_TRUE(data->Outcome.Replaced);
  EXPECT_EQ(data->Outcome.KeptCopy, DatabasePath() + QStringLiteral(".bak"));
  EXPECT_TRUE(prompt.shown.empty());
  EXPECT_EQ(ReadBytes(DatabasePath() + QStringLiteral(".bak")), file) << "kept before anything was written";

  // A torrent added afterwards goes into the same file and is there at the next start.
  ASSERT_TRUE(coll->AddTorrent(TorrentFile(QStringLiteral("later"), kThreeFiles), Dest()));
  coll.reset();
  fake.torrents.clear();  // a new run's engine
  Open();
  ASSERT_EQ(coll->Count(), kRows);
  EXPECT_EQ(coll->Item(kRows - 1)->Name(), QStringLiteral("later"));
}

// The restore hands each stored torrent to the engine through a scratch file; one that
// cannot be written where it usually goes (a read-only folder; here a folder stands in its
// place) goes to the temporary folder, and every stored torrent comes back.
TEST_F(Collection, AnUnwritableScratchFileHidesNoStoredTorrent) {
  for (int i = 1; i <= 3; ++i)
    InsertStoredRow(*data, {i,
                            false,
                            false,
                            FakeTorrentText(QStringLiteral("t%1").arg(i), kThreeFiles),
                            Dest(QStringLiteral("d%1").arg(i)),
                            {}});
  QFile::remove(TTorrentCollection::ScratchFilePath());
  ASSERT_TRUE(QDir().mkpath(TTorrentCollection::ScratchFilePath()));
  Open();
  EXPECT_EQ(coll->Count(), 3);
  EXPECT_TRUE(prompt.shown.empty()) << prompt.shown[0].text.toStdString();
  QDir().rmdir(TTorrentCollection::ScratchFilePath());
}

// The restore writes no file on disk per torrent: the engine reads each row's torrent from a
// path that is not the scratch file, and the scratch file holds the last row's torrent from
// the first add on, as every restored tracker names it.
TEST_F(Collection, TheRestoreWritesNoFilePerTorrent) {
  for (int i = 1; i <= 3; ++i)
    InsertStoredRow(*data, {i,
                            false,
                            false,
                            FakeTorrentText(QStringLiteral("t%1").arg(i), kThreeFiles),
                            Dest(QStringLiteral("d%1").arg(i)),
                            {}});
  QFile::remove(TTorrentCollection::ScratchFilePath());
  const QByteArray last = FakeTorrentText(QStringLiteral("t3"), kThreeFiles);
  std::vector<QString> names;
  const auto readText = fake.onAdd;
  fake.onAdd = [&](const QString& aSave, const QString& aFile) {
    EXPECT_NE(aFile, TTorrentCollection::ScratchFilePath());
    EXPECT_EQ(ReadBytes(TTorrentCollection::ScratchFilePath()), last);
    std::optional<FakeTorrent> made = readText(aSave, aFile);
    if (made) names.push_back(made->name);
    return made;
  };
  Open();
  EXPECT_EQ(names, (std::vector<QString>{"t1", "t2", "t3"}));
  ASSERT_EQ(coll->Count(), 3);
  for (const auto& t : coll->Items()) EXPECT_EQ(t->PathToTorrent(), TTorrentCollection::ScratchFilePath());
  EXPECT_TRUE(prompt.shown.empty());
}

// Thousands of torrents in a few save folders: each restored tracker keeps its folder's one
// copy instead of one read per row, with every folder still its own.
TEST_F(Collection, TorrentsOfOneSaveFolderShareItsText) {
  const std::vector<QString> folders = {QStringLiteral("общая"), QStringLiteral("другая"),
                                        QStringLiteral("общая"), QStringLiteral("общая")};
  for (int i = 1; i <= static_cast<int>(folders.size()); ++i)
    InsertStoredRow(*data, {i,
                            false,
                            false,
                            FakeTorrentText(QStringLiteral("t%1").arg(i), kThreeFiles),
                            Dest(folders[static_cast<std::size_t>(i - 1)]),
                            {}});
  Open();
  ASSERT_EQ(coll->Count(), 4);
  std::vector<QString> paths;
  for (const auto& t : coll->Items()) paths.push_back(t->PathToFile());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(paths[i], Dest(folders[i]));
  EXPECT_EQ(paths[0].constData(), paths[2].constData());
  EXPECT_EQ(paths[0].constData(), paths[3].constData());
  EXPECT_NE(paths[0].constData(), paths[1].constData());
}

// A row that cannot be written (a read-only database) stops neither the pause nor the
// other torrents of "Остановить все": the engine's state holds for the run, and the user is
// told once, in Russian.
TEST_F(Collection, AnUnwritableRowStopsNoPauseAndIsToldOnce) {
  ResetStoreTroubleTold();
  for (int i = 1; i <= 3; ++i)
    InsertStoredRow(*data, {i,
                            false,
                            false,
                            FakeTorrentText(QStringLiteral("t%1").arg(i), kThreeFiles),
                            Dest(QStringLiteral("d%1").arg(i)),
                            {}});
  Open();
  ASSERT_EQ(coll->Count(), 3);
  TTorrentDataTestAccess::ExecTor(
      *data,
      QStringLiteral(
          "CREATE TRIGGER no_update BEFORE UPDATE ON Torrents BEGIN SELECT RAISE(ABORT, 'read-only'); END"));
  for (const TTorrentTrackerPtr& t : coll->Items()) EXPECT_NO_THROW(t->PauseTorrent());
  for (const TTorrentTrackerPtr& t : coll->Items()) {
    EXPECT_TRUE(t->IsPaused());
    EXPECT_TRUE(Engine(t).paused);
  }
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_TRUE(
      prompt.shown[0].text.startsWith(QStringLiteral("Не удалось сохранить изменения в списке торрентов")))
      << prompt.shown[0].text.toStdString();
  EXPECT_FALSE(prompt.shown[0].text.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
      << prompt.shown[0].text.toStdString();
  ResetStoreTroubleTold();
}

// What went wrong inside reaches the user in Russian: a failed add names its reason in
// Russian words, never the database's or the library's English.
TEST_F(Collection, AFailedAddSaysWhyInRussian) {
  Open();
  TTorrentDataTestAccess::ExecTor(
      *data,
      QStringLiteral(
          "CREATE TRIGGER no_insert BEFORE INSERT ON Torrents BEGIN SELECT RAISE(ABORT, 'read-only'); END"));
  EXPECT_FALSE(coll->AddTorrent(TorrentFile(QStringLiteral("new"), kThreeFiles), Dest()));
  data->TorrConnection.Close();
  EXPECT_FALSE(coll->AddTorrent(TorrentFile(QStringLiteral("other"), kThreeFiles), Dest()));
  ASSERT_EQ(prompt.shown.size(), 2u);
  for (const auto& shown : prompt.shown) {
    EXPECT_TRUE(shown.text.startsWith(QStringLiteral("Не удалось запустить закачку. Ошибка: ")));
    EXPECT_FALSE(shown.text.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
        << shown.text.toStdString();
  }
  EXPECT_TRUE(prompt.shown[1].text.endsWith(QStringLiteral("база данных не открыта")));
}

// ---- adding ----

TEST_F(Collection, AddStoresTheTorrentFileByteForByteAndCreatesTheFolder) {
  Open();
  QByteArray bytes = FakeTorrentText("Фильм", kThreeFiles);
  bytes.append('\0').append("\xff\xfe binary tail", 14);
  const QString file = work + QStringLiteral("/film.torrent");
  ASSERT_TRUE(WriteBytes(file, bytes));
  const QString dest = Dest(QStringLiteral("deep/er/Папка 'с' кавычками"));

  auto t = coll->AddTorrent(file, dest);
  ASSERT_TRUE(t);
  EXPECT_TRUE(QFileInfo(dest).isDir());
  EXPECT_EQ(t->Name(), QStringLiteral("Фильм"));
  EXPECT_EQ(t->Values().TotalSize, 60u);  // refreshed before it was handed out
  EXPECT_EQ(coll->Count(), 1);

  TTorrentDataTestAccess::ExecTor(*data, QStringLiteral("SELECT * FROM Torrents"));
  TSqlQuery& q = TTorrentDataTestAccess::TorQuery(*data);
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName(QStringLiteral("T_ID")).AsInteger(), t->BaseID());
  EXPECT_EQ(q.FieldByName(QStringLiteral("T_TorrentFile")).AsBytes(), bytes);
  EXPECT_EQ(q.FieldByName(QStringLiteral("T_Name")).AsString(), QStringLiteral("Фильм"));
  EXPECT_EQ(q.FieldByName(QStringLiteral("T_DestPath")).AsString(), dest);
  EXPECT_EQ(q.FieldByName(QStringLiteral("T_FlagPaused")).AsInteger(), 0);
  EXPECT_GT(q.FieldByName(QStringLiteral("T_AddDate")).AsLargeInt(), 0);
  q.Close();
}

TEST_F(Collection, ABlankFolderOrAMissingFileAddsNothingAndSaysNothing) {
  Open();
  const QString file = TorrentFile(QStringLiteral("x"), kThreeFiles);
  EXPECT_FALSE(coll->AddTorrent(file, QStringLiteral("   ")));
  EXPECT_FALSE(coll->AddTorrent(work + QStringLiteral("/missing.torrent"), Dest()));
  EXPECT_TRUE(prompt.shown.empty());
  EXPECT_EQ(fake.CountCalls("AddTorrent"), 0);
  EXPECT_EQ(TorrentRows(), 0);
}

TEST_F(Collection, AFolderThatCannotBeMadeShowsItsMessage) {
  Open();
  const QString blocker = work + QStringLiteral("/file");
  ASSERT_TRUE(WriteBytes(blocker, "x"));
  EXPECT_FALSE(
      coll->AddTorrent(TorrentFile(QStringLiteral("x"), kThreeFiles), blocker + QStringLiteral("/sub")));
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_EQ(prompt.shown[0].regime, TMessageKind::ErrorOccurred);
  EXPECT_EQ(prompt.shown[0].text,
            QStringLiteral("Не удалось создать папку \r\n") + blocker + QStringLiteral("/sub"));
  EXPECT_EQ(fake.CountCalls("AddTorrent"), 0);
}

// The engine's reason for refusing a torrent reaches the user in the program's words, both
// for an add and for the preview of the add dialog.
struct TRefusalCase {
  const char* name;
  std::uint32_t reason;
  const char* text;
};

struct Refusal : Collection, ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(Refusal, TheMessageSaysWhichCase) {
  Open();
  fake.refusal = GetParam().reason;
  const QString expected =
      QStringLiteral("Не удалось запустить закачку. Ошибка: ") + QString::fromUtf8(GetParam().text);
  const QString file = work + QStringLiteral("/refused.torrent");
  ASSERT_TRUE(WriteBytes(file, "refuse"));
  EXPECT_FALSE(coll->AddTorrent(file, Dest()));
  EXPECT_FALSE(coll->AddFakeTorrent(file));
  ASSERT_EQ(prompt.shown.size(), 2u);
  for (const TShown& shown : prompt.shown) {
    EXPECT_EQ(shown.regime, TMessageKind::ErrorOccurred);
    EXPECT_EQ(shown.text, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, Refusal,
    ::testing::Values(
        TRefusalCase{"AlreadyInTheList", kRimeflowRefusedDuplicate, "этот торрент уже есть в списке закачек"},
        TRefusalCase{"NotATorrentOrDamaged", kRimeflowRefusedMalformed,
                     "файл не является торрент-файлом или повреждён"},
        TRefusalCase{"TooLarge", kRimeflowRefusedTooLarge, "торрент-файл слишком большой"},
        TRefusalCase{"Unreadable", kRimeflowRefusedUnreadable, "не удалось прочитать торрент-файл"},
        TRefusalCase{"EngineNotOpen", kRimeflowRefusedOther, "торрент не принят к закачке"},
        TRefusalCase{"UnknownReason", 77, "торрент не принят к закачке"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every way an add can fail ends the same: the add-failure message, no row, no engine
// torrent, no tracker.
struct FailureCase {
  const char* name;
  std::function<void(Collection&)> arrange;
};

struct AddFailure : Collection, ::testing::WithParamInterface<FailureCase> {};

TEST_P(AddFailure, LeavesNoRowNoEngineTorrentAndNoTracker) {
  Open();
  GetParam().arrange(*this);
  const qint64 rowsBefore = TorrentRows();
  const std::size_t engineBefore = fake.torrents.size();
  const int countBefore = coll->Count();
  prompt.shown.clear();

  EXPECT_FALSE(coll->AddTorrent(TorrentFile(QStringLiteral("film"), kThreeFiles), Dest()));
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_EQ(prompt.shown[0].kind, "message");
  EXPECT_EQ(prompt.shown[0].regime, TMessageKind::ErrorOccurred);
  EXPECT_TRUE(prompt.shown[0].text.startsWith(QStringLiteral("Не удалось запустить закачку. Ошибка: ")));
  EXPECT_EQ(TorrentRows(), rowsBefore);
  EXPECT_EQ(fake.torrents.size(), engineBefore);
  EXPECT_EQ(coll->Count(), countBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddFailure,
    ::testing::Values(
        FailureCase{"InsertFails",
                    [](Collection& c) {
                      TTorrentDataTestAccess::ExecTor(
                          *c.data, QStringLiteral("CREATE TRIGGER no_insert BEFORE INSERT ON Torrents "
                                                  "BEGIN SELECT RAISE(ABORT, 'forced failure'); END"));
                    }},
        FailureCase{"EngineRefuses",
                    [](Collection& c) {
                      c.fake.onAdd = [](const QString&, const QString&) {
                        return std::optional<FakeTorrent>();
                      };
                    }},
        FailureCase{"EngineCallRaises", [](Collection& c) { c.fake.addThrows = true; }},
        FailureCase{"TheTorrentIsAlreadyRunning",
                    [](Collection& c) {
                      ASSERT_TRUE(c.coll->AddTorrent(c.TorrentFile(QStringLiteral("film"), kThreeFiles),
                                                     c.Dest(QStringLiteral("first"))));
                    }},
        FailureCase{"TheEngineHandsBackALiveId",
                    [](Collection& c) {
                      ASSERT_TRUE(c.coll->AddTorrent(c.TorrentFile(QStringLiteral("other"), kThreeFiles),
                                                     c.Dest(QStringLiteral("first"))));
                      // A misbehaving engine that answers with the id it already uses.
                      c.fake.onAdd = nullptr;
                      c.fake.nextId = 1;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The choice of files made in the add dialog reaches the engine file by file and the table
// with the torrent's row, in one transaction; a choice that cannot be written undoes the add.
TEST_F(Collection, AnAddWithTheChoiceOfFilesRecordsItWithTheTorrent) {
  Open();
  int commits = 0;
  sqlite3_commit_hook(
      data->TorrConnection.Handle(),
      [](void* aCount) {
        ++*static_cast<int*>(aCount);
        return 0;
      },
      &commits);
  std::vector<int> heard;
  auto t = coll->AddTorrent(TorrentFile(QStringLiteral("film"), kThreeFiles), Dest(), {true, false, true},
                            [&heard](int aFile) { heard.push_back(aFile); });
  sqlite3_commit_hook(data->TorrConnection.Handle(), nullptr, nullptr);
  ASSERT_TRUE(t);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(heard, (std::vector<int>{0, 1, 2}));
  const std::string id = std::to_string(t->TorrentID());
  EXPECT_EQ(fake.CountCalls("SetFilePriority(" + id + ",0,1"), 1);
  EXPECT_EQ(fake.CountCalls("SetFilePriority(" + id + ",1,0"), 1);
  EXPECT_EQ(fake.CountCalls("SetFilePriority(" + id + ",2,1"), 1);
  EXPECT_EQ(FileRows(t->BaseID()), 3);
  EXPECT_EQ(QueryInt(*data, QStringLiteral("SELECT F_Index FROM Files WHERE F_Selected = 0")), 1);

  // Many files go in statements of many rows each, the rows left over in one of their own.
  std::vector<FakeFile> many;
  std::vector<bool> chosen;
  for (int i = 0; i < 250; ++i) {
    many.push_back({10, QStringLiteral("f%1.bin").arg(i), 1, 0});
    chosen.push_back(i % 7 != 3);
  }
  auto big =
      coll->AddTorrent(TorrentFile(QStringLiteral("many"), many), Dest(QStringLiteral("many")), chosen);
  ASSERT_TRUE(big);
  EXPECT_EQ(FileRows(big->BaseID()), 250);
  for (const int i : {0, 3, 99, 100, 199, 200, 248, 249})
    EXPECT_EQ(
        QueryInt(*data, QStringLiteral("SELECT F_Selected FROM Files WHERE F_Torrent = :T AND F_Index = :I"),
                 {{QStringLiteral("T"), big->BaseID()}, {QStringLiteral("I"), i}}),
        i % 7 != 3 ? 1 : 0)
        << i;

  TTorrentDataTestAccess::ExecTor(
      *data, QStringLiteral(
                 "CREATE TRIGGER no_choice BEFORE INSERT ON Files BEGIN SELECT RAISE(ABORT, 'forced'); END"));
  prompt.shown.clear();
  const qint64 rowsBefore = TorrentRows();
  EXPECT_FALSE(
      coll->AddTorrent(TorrentFile(QStringLiteral("other"), kThreeFiles), Dest(), {true, true, false}));
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_EQ(TorrentRows(), rowsBefore);
  EXPECT_EQ(fake.torrents.size(), 2u);
  EXPECT_EQ(coll->Count(), 2);
}

TEST_F(Collection, ANewTorrentThatGetsAReusedRowIdStartsWithoutOldChoices) {
  Open();
  auto first = coll->AddTorrent(TorrentFile(QStringLiteral("first"), kThreeFiles), Dest());
  ASSERT_TRUE(first);
  const qint64 id = first->BaseID();
  // Choices left behind for this row id by an earlier program version.
  ASSERT_TRUE(coll->DeleteTorrent(first, TTorrentDeleteMode::tdmTorrent));
  TTorrentDataTestAccess::ExecFiles(*data, QString::fromUtf8(cInsertFileSQL),
                                    {{QStringLiteral("F_Torrent"), id},
                                     {QStringLiteral("F_Index"), 7},
                                     {QStringLiteral("F_Selected"), true}});

  auto second = coll->AddTorrent(TorrentFile(QStringLiteral("second"), kThreeFiles), Dest());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->BaseID(), id);
  EXPECT_EQ(FileRows(id), 0);
}

// ---- preview ----

TEST_F(Collection, APreviewIsPausedInAnEmptyFolderOfItsOwnWithoutARow) {
  Open();
  auto t = coll->AddFakeTorrent(TorrentFile(QStringLiteral("peek"), kThreeFiles));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->BaseID(), 0);
  EXPECT_EQ(t->Name(), QStringLiteral("peek"));
  EXPECT_TRUE(Engine(t).paused);
  EXPECT_FALSE(t->IsPaused());
  EXPECT_EQ(TorrentRows(), 0);

  const QString folder = t->PathToFile();
  EXPECT_TRUE(folder.startsWith(TTorrentCollection::PreviewRootPath() + QLatin1Char('/')));
  EXPECT_NE(QDir::cleanPath(folder), QDir::cleanPath(DataFolder()));
  EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
  EXPECT_EQ(Engine(t).savePath, folder);

  auto second = coll->AddFakeTorrent(TorrentFile(QStringLiteral("peek2"), kThreeFiles));
  ASSERT_TRUE(second);
  EXPECT_NE(second->PathToFile(), folder);
}

TEST_F(Collection, RemovingAPreviewWhoseFilesAreNamedLikeTheDatabasesLeavesThemIntact) {
  Open();
  auto t = coll->AddFakeTorrent(TorrentFile(
      QStringLiteral("evil"),
      {{5, "TorrentDatas.vxdb", 1, 0}, {5, "MainCfg.vxdb", 1, 0}, {5, "..\\TorrentDatas.vxdb", 1, 0}}));
  ASSERT_TRUE(t);
  const QString cfg = DataFolder() + QStringLiteral("/MainCfg.vxdb");
  ASSERT_TRUE(WriteBytes(cfg, "settings"));
  const QByteArray dbBefore = ReadBytes(DatabasePath());
  // What the engine would have written while the preview existed.
  ASSERT_TRUE(WriteBytes(t->PathToFile() + QStringLiteral("/TorrentDatas.vxdb"), "x"));
  ASSERT_TRUE(WriteBytes(t->PathToFile() + QStringLiteral("/MainCfg.vxdb"), "x"));
  // A link inside the preview's folder that points at the data folder is removed, not followed.
  ASSERT_TRUE(QFile::link(DataFolder(), t->PathToFile() + QStringLiteral("/data")));

  EXPECT_TRUE(coll->DeleteFakeTorrent(t));
  EXPECT_FALSE(QFileInfo::exists(t->PathToFile()));
  EXPECT_EQ(ReadBytes(DatabasePath()), dbBefore);
  EXPECT_EQ(ReadBytes(cfg), QByteArray("settings"));
  EXPECT_EQ(TorrentRows(), 0);  // the database still answers
  EXPECT_EQ(coll->Count(), 0);
  EXPECT_TRUE(fake.torrents.empty());
  EXPECT_TRUE(prompt.shown.empty());  // nothing to ask: the whole scratch folder goes
}

TEST_F(Collection, PreviewingARunningTorrentNeverTouchesIt) {
  Open();
  const QString file = TorrentFile(QStringLiteral("running"), kThreeFiles);
  auto running = coll->AddTorrent(file, Dest());
  ASSERT_TRUE(running);
  const std::uint32_t id = running->TorrentID();

  EXPECT_FALSE(coll->AddFakeTorrent(file));
  ASSERT_EQ(prompt.shown.size(), 1u);
  EXPECT_TRUE(prompt.shown[0].text.startsWith(QStringLiteral("Не удалось запустить закачку. Ошибка: ")));
  EXPECT_EQ(fake.CountCalls("TorrentPause(" + std::to_string(id)), 0);
  EXPECT_EQ(fake.CountCalls("DeleteTorrent(7," + std::to_string(id)), 0);
  ASSERT_EQ(fake.torrents.count(id), 1u);
  EXPECT_FALSE(fake.torrents[id].paused);
  EXPECT_EQ(coll->Count(), 1);
  // No scratch folder is left behind.
  EXPECT_TRUE(QDir(TTorrentCollection::PreviewRootPath())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                  .isEmpty());
}

// ---- deleting ----

struct DeleteCase {
  const char* name;
  TTorrentDeleteMode mode;
  bool filesGone;
};

struct DeleteOnDisk : Collection, ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteOnDisk, RemovesRowChoicesEngineTorrentAndOnlyFilesInsideTheSaveFolder) {
  const DeleteCase& c = GetParam();
  Open();
  const QString save = Dest(QStringLiteral("save"));
  const QString outside = work + QStringLiteral("/outside");
  ASSERT_TRUE(WriteBytes(outside + QStringLiteral("/victim.txt"), "keep"));
  ASSERT_TRUE(WriteBytes(work + QStringLiteral("/sibling.txt"), "keep"));
  auto t = coll->AddTorrent(TorrentFile(QStringLiteral("tree"), {{4, "A\\S\\one", 1, 4},
                                                                 {4, "A\\S\\two", 1, 4},
                                                                 {4, "top.bin", 1, 4},
                                                                 {4, "..\\sibling.txt", 1, 4},
                                                                 {4, "link\\victim.txt", 1, 4}}),
                            save);
  ASSERT_TRUE(t);
  for (const char* f : {"A/S/one", "A/S/two", "top.bin", "unlisted.txt"})
    ASSERT_TRUE(WriteBytes(save + QLatin1Char('/') + QLatin1String(f), "data"));
  ASSERT_TRUE(QFile::link(outside, save + QStringLiteral("/link")));
  t->SetFileLaunch(0, true);
  const qint64 id = t->BaseID();
  ASSERT_EQ(FileRows(id), 1);
  prompt.YesNo(false);  // the two names that lead outside cannot be deleted: "Нет"

  EXPECT_TRUE(coll->DeleteTorrent(t, c.mode));
  EXPECT_EQ(TorrentRows(), 0);
  EXPECT_EQ(FileRows(id), 0);
  EXPECT_TRUE(fake.torrents.empty());
  EXPECT_EQ(coll->Count(), 0);
  EXPECT_TRUE(t->IsRemoved());

  EXPECT_EQ(QFileInfo::exists(save + QStringLiteral("/A/S/one")), !c.filesGone);
  EXPECT_EQ(QFileInfo::exists(save + QStringLiteral("/A")), !c.filesGone);
  EXPECT_EQ(QFileInfo::exists(save + QStringLiteral("/top.bin")), !c.filesGone);
  EXPECT_TRUE(QFileInfo::exists(save + QStringLiteral("/unlisted.txt")));
  EXPECT_TRUE(QFileInfo(save).isDir());
  EXPECT_EQ(ReadBytes(outside + QStringLiteral("/victim.txt")), QByteArray("keep"));
  EXPECT_EQ(ReadBytes(work + QStringLiteral("/sibling.txt")), QByteArray("keep"));
  EXPECT_EQ(prompt.Count("yesno"), c.filesGone ? 1 : 0);
  EXPECT_FALSE(coll->DeleteErrFlag());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteOnDisk,
                         ::testing::Values(DeleteCase{"TorrentOnly", TTorrentDeleteMode::tdmTorrent, false},
                                           DeleteCase{"TorrentAndFiles",
                                                      TTorrentDeleteMode::tdmTorrentAndFiles, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BlockedDelete : Collection {
  QString save;
  QString blocker;
  TTorrentTrackerPtr t;
  void SetUp() override {
    Collection::SetUp();
    Open();
    save = Dest(QStringLiteral("save"));
    t = coll->AddTorrent(TorrentFile(QStringLiteral("blocked"), {{4, "one", 1, 4}, {4, "busy", 1, 4}}), save);
    ASSERT_TRUE(t);
    ASSERT_TRUE(WriteBytes(save + QStringLiteral("/one"), "x"));
    // A folder in the file's place, with something in it, cannot be deleted as a file.
    blocker = save + QStringLiteral("/busy");
    ASSERT_TRUE(WriteBytes(blocker + QStringLiteral("/inner"), "x"));
  }
};

TEST_F(BlockedDelete, AsksAndTriesAgainOnYes) {
  prompt.yesNoAnswers.push_back([this] {
    QDir(blocker).removeRecursively();
    return true;
  });
  EXPECT_TRUE(coll->DeleteTorrent(t, TTorrentDeleteMode::tdmTorrentAndFiles));
  ASSERT_EQ(prompt.Count("yesno"), 1);
  EXPECT_EQ(prompt.shown[0].regime, TMessageKind::Warning);
  EXPECT_EQ(prompt.shown[0].caption, QStringLiteral("Ошибка при удалении файлов торрента"));
  EXPECT_EQ(prompt.shown[0].text,
            QStringLiteral("Не удалось удалить все файлы торрента.\r\nНекоторые файлы или папки "
                           "могут быть заняты другим приложением.\r\n Попробовать еще раз?"));
  EXPECT_FALSE(QFileInfo::exists(save + QStringLiteral("/one")));
  EXPECT_FALSE(coll->DeleteErrFlag());
}

TEST_F(BlockedDelete, DuringADeleteAllRetriesSilentlyAFewTimesThenGivesUp) {
  coll->SetAllDeleteFlag(true);
  EXPECT_TRUE(coll->DeleteTorrent(t, TTorrentDeleteMode::tdmTorrentAndFiles));
  EXPECT_EQ(prompt.shown.size(), 0u);
  EXPECT_TRUE(coll->DeleteErrFlag());
  EXPECT_EQ(coll->Count(), 0);  // counts as deleted
  EXPECT_TRUE(QFileInfo::exists(blocker + QStringLiteral("/inner")));
  coll->SetAllDeleteFlag(false);
  EXPECT_TRUE(coll->DeleteErrFlag());
  coll->SetAllDeleteFlag(true);
  EXPECT_FALSE(coll->DeleteErrFlag());
}

TEST_F(Collection, DuringADeleteAllAFailureThatASilentRetryOvercomesIsStillReported) {
  Open();
  const QString save = Dest(QStringLiteral("save"));
  // "busy" is listed as a file but lies as a folder holding the second file: the first
  // attempt cannot remove it, then empties and removes the folder, so the next one succeeds.
  auto t = coll->AddTorrent(
      TorrentFile(QStringLiteral("twice"), {{4, "busy", 1, 4}, {4, "busy\\inner", 1, 4}}), save);
  ASSERT_TRUE(t);
  ASSERT_TRUE(WriteBytes(save + QStringLiteral("/busy/inner"), "x"));
  coll->SetAllDeleteFlag(true);

  EXPECT_TRUE(coll->DeleteTorrent(t, TTorrentDeleteMode::tdmTorrentAndFiles));
  EXPECT_FALSE(QFileInfo::exists(save + QStringLiteral("/busy")));
  EXPECT_TRUE(prompt.shown.empty());
  EXPECT_EQ(coll->Count(), 0);
  EXPECT_TRUE(coll->DeleteErrFlag());
}

TEST_F(Collection, AFailingRowDeletionKeepsTheTorrentAndSetsTheFlag) {
  Open();
  auto t = coll->AddTorrent(TorrentFile(QStringLiteral("stay"), kThreeFiles), Dest());
  ASSERT_TRUE(t);
  TTorrentDataTestAccess::ExecTor(*data, QStringLiteral("CREATE TRIGGER no_delete BEFORE DELETE ON Torrents "
                                                        "BEGIN SELECT RAISE(ABORT, 'forced failure'); END"));
  EXPECT_FALSE(coll->DeleteTorrent(t, TTorrentDeleteMode::tdmTorrent));
  EXPECT_TRUE(coll->DeleteErrFlag());
  EXPECT_EQ(coll->Count(), 1);
  EXPECT_FALSE(t->IsRemoved());
  EXPECT_EQ(fake.torrents.size(), 1u);
  EXPECT_TRUE(prompt.shown.empty());
}

// ---- counting and the end ----

TEST_F(Collection, CountsByPausedAndCompleted) {
  Open();
  auto active = coll->AddTorrent(TorrentFile(QStringLiteral("active"), {{4, "a", 1, 0}}), Dest());
  auto paused = coll->AddTorrent(TorrentFile(QStringLiteral("paused"), {{4, "a", 1, 0}}), Dest());
  auto done = coll->AddTorrent(TorrentFile(QStringLiteral("done"), {{4, "a", 1, 4}}), Dest());
  auto pausedDone = coll->AddTorrent(TorrentFile(QStringLiteral("pausedDone"), {{4, "a", 1, 4}}), Dest());
  auto preview = coll->AddFakeTorrent(TorrentFile(QStringLiteral("preview"), {{4, "a", 1, 0}}));
  ASSERT_TRUE(active && paused && done && pausedDone && preview);
  paused->PauseTorrent();
  pausedDone->PauseTorrent();

  EXPECT_EQ(coll->calc_Counts(), 5);
  const TTorCollectState s = coll->CurrentState();
  EXPECT_EQ(s.allCount, 5);
  EXPECT_EQ(s.activeCount, 2);  // "active" and the preview
  EXPECT_EQ(s.PauseCount, 1);
  EXPECT_EQ(s.CompleteCount, 2);
}

TEST_F(Collection, DestroyingClosesTheEngineWithTheStoredTorrentsInItAndEndsTheProcess) {
  Open();
  auto stored = coll->AddTorrent(TorrentFile(QStringLiteral("one"), kThreeFiles), Dest());
  auto preview = coll->AddFakeTorrent(TorrentFile(QStringLiteral("two"), kThreeFiles));
  ASSERT_TRUE(stored && preview);
  const QString previewFolder = preview->PathToFile();
  fake.torrents[40] = FakeTorrent{};  // one the collection does not know
  fake.highestId = 40;

  coll.reset();
  // The stored torrent is closed with the engine, which keeps its resume data; the preview
  // and the unknown torrent are removed first.
  EXPECT_EQ(fake.CountCalls("DeleteTorrent(7," + std::to_string(stored->TorrentID()) + ")"), 0);
  EXPECT_EQ(fake.CountCalls("DeleteTorrent(7," + std::to_string(preview->TorrentID()) + ")"), 1);
  EXPECT_EQ(fake.CountCalls("DeleteTorrent(7,40)"), 1);
  ASSERT_EQ(fake.torrents.size(), 1u);
  EXPECT_EQ(fake.torrents.begin()->first, stored->TorrentID());
  EXPECT_FALSE(QFileInfo::exists(previewFolder));
  EXPECT_TRUE(stored->IsRemoved());
  EXPECT_EQ(fake.calls.back(), "CloseTrack(7)");
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(TorrentRows(), 1);
}

}  // namespace
