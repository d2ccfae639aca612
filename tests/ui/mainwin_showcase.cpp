// A window with panels in every state, long and Cyrillic names, names that look like markup
// or hold "&", and empty files, kept open for looking at it (screenshots). Runs only with
// MT_UI_SHOWCASE=1. It moves on when files named after MT_UI_SHOWCASE_DONE appear (at most two
// minutes each): D.files opens a file list, D.loading shows the loading overlay, D.shutdown
// the power-off countdown, D.statistics the statistics dialog, D ends.
// The long list (MT_UI_SHOWCASE_COUNT torrents, 3000 by default): D.middle scrolls to its
// middle, D.bottom to its end, D ends.
// Three torrents (downloading, paused, seeding): D.ring puts the keyboard on the list and
// moves it one torrent down (the ring shows), D.message opens a message with a long path,
// D ends.
// A tool, not a test: built as build/bin/ui_mainwin_showcase and never run by CTest.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "components/FMX_Keyboard.h"
#include "support/MainWindowFixture.h"
#include "support/ModalDriver.h"
#include "ui/dlg_TorrMessage.h"
#include "ui/dlg_TorrStatistic.h"

using namespace mttest;

namespace {

// Only the fake engine is added to the window fixture; each test fills the torrent database itself
// before Open loads the fake's table.
struct Showcase : MainWindowFixture {
  FakeRimeflow fake;
};

TEST_F(Showcase, PanelsInEveryState) {
  // Without MT_UI_SHOWCASE set to 1 the test is skipped, so a normal run of the binary passes
  // without opening anything.
  if (qgetenv("MT_UI_SHOWCASE") != "1") GTEST_SKIP() << "only for looking at the window";
  UseTextTorrents(fake);
  struct TRow {
    QString name;
    std::vector<FakeFile> files;
    bool paused;
  };
  // Each FakeFile gives size, path, a third value left at 1 and bytes done, as the long list's
  // size and done show; e.g. the paused row has 1073741824 of 4294967296 bytes done, a size beyond
  // 32 bits, and the checking row 0 of 1048576.
  const std::vector<TRow> rows{
      {QStringLiteral("Пустые файлы"),
       {{0, QStringLiteral("Пустые файлы\\пустой.txt"), 1, 0},
        {0, QStringLiteral("Пустые файлы\\ещё один.dat"), 1, 0}},
       false},
      {QStringLiteral("Сериал «Тихий Дон» (1957)"),
       {{734003200, QStringLiteral("Тихий Дон\\серия 1.avi"), 1, 734003200}},
       false},
      {QStringLiteral(
           "Очень_длинное_название_торрента_которое_не_помещается_в_строку_и_должно_обрезаться_2024_"
           "1080p_BDRip_многоголосый_перевод.mkv"),
       {{4294967296ull, QStringLiteral("Очень_длинное_название.mkv"), 1, 1073741824ull}},
       true},
      {QStringLiteral("Проверяется.iso"), {{1048576, QStringLiteral("Проверяется.iso"), 1, 0}}, false},
      {QStringLiteral("Tom & Jerry <b>не жирный</b> <img src=\"x.png\">"),
       {{342953738ull, QStringLiteral("Tom & Jerry\\Rock&Roll.mp3"), 1, 46400000ull},
        {1536, QStringLiteral("Tom & Jerry\\<i>a&b</i>.txt"), 1, 1536}},
       false},
      {QStringLiteral("Дистрибутив Debian 12 — полный DVD-образ"),
       {{3900000000ull, QStringLiteral("Debian\\debian-12.iso"), 1, 1638000000ull},
        {0, QStringLiteral("Debian\\пустой.txt"), 1, 0},
        {2048,
         QStringLiteral("Debian\\Очень_длинная_папка_с_документацией_и_описаниями_к_образу\\README.txt"), 1,
         1024},
        {5000, QStringLiteral("Debian\\SHA256SUMS"), 1, 5000}},
       false},
  };
  // Each row gets an add date one after the previous one, so the six rows have distinct dates in
  // the order listed.
  qint64 date = DateTimeToAddDate(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
  for (const TRow& r : rows) {
    TStoredRow row;
    row.addDate = date++;
    row.paused = r.paused;
    row.torrentFile = FakeTorrentText(r.name, r.files);
    row.destPath = MakeTempDir(QStringLiteral("dl"));
    // Every file of the row is stored by its index from 0 and marked true.
    for (int i = 0; i < static_cast<int>(r.files.size()); ++i) row.files.emplace_back(i, true);
    InsertStoredRow(*TorrentData, row);
  }
  // Stored before Open, so the window opens at this rectangle.
  TProgramParams(ProgramData).SetMainRect(QRect(40, 40, 900, 520));
  Open(fake.table());
  {
    // Seeds and rates are set on the fake's torrents under its lock, chosen by name prefix, so the
    // Debian and Tom rows transfer and the series uploads.
    auto lock = fake.lock();
    for (auto& [id, t] : fake.torrents) {
      if (t.name.startsWith(QStringLiteral("Дистрибутив"))) {
        t.seeds = 12;
        t.downloadRate = 2350000;
        t.uploadRate = 120000;
      }
      if (t.name.startsWith(QStringLiteral("Сериал"))) t.uploadRate = 56000;
      if (t.name.startsWith(QStringLiteral("Tom"))) {
        t.seeds = 3;
        t.downloadRate = 850000;
      }
    }
  }
  const QString done = qEnvironmentVariable("MT_UI_SHOWCASE_DONE");
  // Waits until the file named done plus the suffix exists or 120 s pass; the result is ignored,
  // so a timeout also moves on. With MT_UI_SHOWCASE_DONE unset the condition never holds and each
  // step takes the full two minutes.
  auto waitFor = [&done](const QString& aSuffix) {
    (void)QTest::qWaitFor([&] { return !done.isEmpty() && QFileInfo::exists(done + aSuffix); }, 120000);
  };
  waitFor(QStringLiteral(".files"));
  // PanelNamed can give null, and then no file list opens for Debian; the Tom & Jerry panels are
  // found among those on screen by prefix.
  if (TTorrentPanel* p = PanelNamed(QStringLiteral("Дистрибутив Debian 12 — полный DVD-образ")))
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  for (TTorrentPanel* p : List().PanelsOnScreen())
    if (p->TorrentTracker()->Name().startsWith(QStringLiteral("Tom")))
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*p, QStringLiteral("BFiles")), Qt::LeftButton);
  waitFor(QStringLiteral(".loading"));
  // The refresh timer is stopped before the overlay shows and is not started again for the rest of
  // this test.
  Named<QTimer>("TimerRefresher")->stop();
  window->SetLoadingState(true);
  waitFor(QStringLiteral(".shutdown"));
  window->SetLoadingState(false);
  // The countdown has the window as parent and is deleted by hand once the statistics step comes.
  auto* countdown = new TFShutdown(window.get());
  countdown->Open();
  waitFor(QStringLiteral(".statistics"));
  delete countdown;
  // DownSize takes a long double with a fraction, 342953738.24.
  TTotalCollectionRec totals;
  totals.DownSize = 342953738.24L;
  totals.UpSize = 1536;
  totals.maxDownSpeed = 2350000;
  totals.maxUpSpeed = 999;
  // The handler runs while the statistics dialog is modal: it waits for the final file, then
  // closes with Ok, which lets ShowTorrStatistic return and ends the test.
  WhenModalOpen<TTorrStatistic>([&](TTorrStatistic* form) {
    waitFor(QString());
    form->SetModalResult(TModalResult::Ok);
  });
  ShowTorrStatistic(window.get(), totals);
}

TEST_F(Showcase, ALongList) {
  if (qgetenv("MT_UI_SHOWCASE") != "1") GTEST_SKIP() << "only for looking at the window";
  UseTextTorrents(fake);
  // qEnvironmentVariableIntValue gives 0 for a value that is not a number, so such a count makes
  // an empty list.
  const int count = qEnvironmentVariableIsSet("MT_UI_SHOWCASE_COUNT")
                        ? qEnvironmentVariableIntValue("MT_UI_SHOWCASE_COUNT")
                        : 3000;
  qint64 date = DateTimeToAddDate(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
  const QString dest = MakeTempDir(QStringLiteral("dl"));
  // All rows go in one transaction, committed after the loop, instead of one write per row.
  TorrentData->TorrConnection.StartTransaction();
  for (int i = 0; i < count; ++i) {
    // By fours: seeding, downloading, paused, checking.
    const std::uint64_t size = 1048576ull * (1 + i % 700);
    const std::uint64_t done = i % 4 == 0 ? size : i % 4 == 3 ? 0 : size / 3;
    const QString name = QStringLiteral("Торрент №%1 — сборник «Тихий Дон»").arg(i);
    TStoredRow row;
    row.addDate = date++;
    row.paused = i % 4 == 2;
    row.torrentFile = FakeTorrentText(name, {{size, name + QStringLiteral(".mkv"), 1, done}});
    row.destPath = dest;
    row.files = {{0, true}};
    InsertStoredRow(*TorrentData, row);
  }
  TorrentData->TorrConnection.Commit();
  TProgramParams(ProgramData).SetMainRect(QRect(40, 40, 900, 620));
  Open(fake.table());
  {
    auto lock = fake.lock();
    int i = 0;
    // Counts in the fake's own order of torrents, so every fourth from the second gets seeds and
    // rates; which torrents those are depends on that order.
    for (auto& [id, t] : fake.torrents) {
      if (i++ % 4 == 1) {
        t.seeds = 5;
        t.downloadRate = 1250000;
        t.uploadRate = 64000;
      }
    }
  }
  const QString done = qEnvironmentVariable("MT_UI_SHOWCASE_DONE");
  auto waitFor = [&done](const QString& aSuffix) {
    (void)QTest::qWaitFor([&] { return !done.isEmpty() && QFileInfo::exists(done + aSuffix); }, 120000);
  };
  waitFor(QStringLiteral(".middle"));
  // Half the scroll bar's maximum is the list's middle; the maximum, set at the next step, is its
  // end.
  List().ScrollBar()->setValue(List().ScrollBar()->maximum() / 2);
  waitFor(QStringLiteral(".bottom"));
  List().ScrollBar()->setValue(List().ScrollBar()->maximum());
  waitFor(QString());
}

TEST_F(Showcase, ThreeTorrentsTheKeyboardAndAMessage) {
  if (qgetenv("MT_UI_SHOWCASE") != "1") GTEST_SKIP() << "only for looking at the window";
  UseTextTorrents(fake);
  const std::vector<std::pair<QString, FakeFile>> rows{
      {QStringLiteral("Сериал «Тихий Дон» (1957)"),
       {734003200, QStringLiteral("Тихий Дон\\серия 1.avi"), 1, 734003200}},
      {QStringLiteral("Документы 2024"), {52428800, QStringLiteral("Документы.zip"), 1, 10485760}},
      {QStringLiteral("Дистрибутив Debian 12 — полный DVD-образ"),
       {3900000000ull, QStringLiteral("debian-12.iso"), 1, 1638000000ull}},
  };
  qint64 date = DateTimeToAddDate(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
  for (const auto& [name, file] : rows) {
    TStoredRow row;
    row.addDate = date++;
    // Only the Документы row is stored paused; Сериал has all its bytes done and Debian a part.
    row.paused = name.startsWith(QStringLiteral("Документы"));
    row.torrentFile = FakeTorrentText(name, {file});
    row.destPath = MakeTempDir(QStringLiteral("dl"));
    row.files = {{0, true}};
    InsertStoredRow(*TorrentData, row);
  }
  // Whole on the screen at scale 2 as well (1366x768 is 683x384 there).
  TProgramParams(ProgramData).SetMainRect(QRect(20, 20, 640, 330));
  Open(fake.table());
  {
    auto lock = fake.lock();
    for (auto& [id, t] : fake.torrents) {
      if (t.name.startsWith(QStringLiteral("Дистрибутив"))) {
        t.seeds = 12;
        t.downloadRate = 2350000;
        t.uploadRate = 120000;
      }
      if (t.name.startsWith(QStringLiteral("Сериал"))) t.uploadRate = 56000;
    }
  }
  const QString done = qEnvironmentVariable("MT_UI_SHOWCASE_DONE");
  auto waitFor = [&done](const QString& aSuffix) {
    (void)QTest::qWaitFor([&] { return !done.isEmpty() && QFileInfo::exists(done + aSuffix); }, 120000);
  };
  waitFor(QStringLiteral(".ring"));
  // The keyboard focus has to be on the panel list before the key press, or Down would go to
  // whichever widget holds focus.
  TKeyboardFocus::FocusByKeyboard(window->PanelList());
  QTest::keyClick(window->PanelList(), Qt::Key_Down);
  waitFor(QStringLiteral(".message"));
  // An error message whose text breaks with \r\n before a long path without spaces; the last
  // argument is left empty.
  OpenTorrMessage(TMessageKind::Error, QStringLiteral("Открытие файла"),
                  QStringLiteral("Не удалось открыть файл\r\n/home/user/Загрузки/Очень_длинное_имя_файла_"
                                 "без_пробелов_из_торрента_2024_1080p.mkv"),
                  {});
  // The empty suffix waits for the file named by MT_UI_SHOWCASE_DONE itself, the last step.
  waitFor(QString());
}

}  // namespace
