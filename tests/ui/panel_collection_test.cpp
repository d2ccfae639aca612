// The panel list and its panels over the fake engine, without the main window: order,
// scrolling and what a panel out of view shows, the bulk commands, the panel lookup and
// the folder that the folder button opens.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "common/u_Utils.h"
#include "support/ChildNamed.h"
#include "support/CollectionFixture.h"
#include "ui/UDeleteQuestion.h"
#include "ui/UPanelCollection.h"

using namespace mttest;

namespace {

struct PanelList : CollectionFixture {
  std::unique_ptr<TTorrentListModel> model;
  std::unique_ptr<QWidget> host;
  TPanelCollection* list = nullptr;
  TTorrentCollection* torrents = nullptr;  // owned by the model

  // Rows an earlier run left, stored before the collection restores them.
  virtual void BeforeOpen() {}

  void SetUp() override {
    CollectionFixture::SetUp();
    UseTextTorrents(fake);
    BeforeOpen();
    Open();
    model = std::make_unique<TTorrentListModel>();
    host = std::make_unique<QWidget>();
    host->resize(600, 300);
    list = new TPanelCollection(host.get(), host.get(), *model, nullptr, nullptr);
    list->setGeometry(host->rect());
    torrents = coll.get();
    model->SetTorrentCollection(std::move(coll));
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }
  void TearDown() override {
    host.reset();
    model.reset();
    CollectionFixture::TearDown();
  }

  TTorrentPanel* Add(const QString& aName, std::uint64_t aSize = 1000, std::uint64_t aDone = 0) {
    auto t = torrents->AddTorrent(TorrentFile(aName, {{aSize, aName + QStringLiteral(".bin"), 1, aDone}}),
                                  work + QStringLiteral("/dl"));
    if (!t) return nullptr;
    list->Model().Add(t);
    return list->PanelOf(t.get());
  }
  TTorrentTrackerPtr AddTracker(const QString& aName, std::uint64_t aSize = 1000, std::uint64_t aDone = 0) {
    TTorrentPanel* p = Add(aName, aSize, aDone);
    return p ? p->TorrentTracker() : nullptr;
  }
  double DownTotal() { return static_cast<double>(model->TotalRec().DownSize); }
  std::vector<QString> Names() {
    std::vector<QString> names;
    for (const TTorrentTrackerPtr& t : list->TrackersTopFirst()) names.push_back(t->Name());
    return names;
  }
};

TEST_F(PanelList, TheNewestPanelGoesOnTopAndTheListScrollsBackUp) {
  for (int i = 0; i < 8; ++i) Add(QStringLiteral("t%1").arg(i));
  ASSERT_TRUE(list->ScrollBar()->isVisible());
  list->ScrollBar()->setValue(list->ScrollBar()->maximum());
  Add(QStringLiteral("свежий"));
  EXPECT_EQ(list->ScrollBar()->value(), 0);
  EXPECT_EQ(Names().front(), QStringLiteral("свежий"));
  EXPECT_EQ(Names().back(), QStringLiteral("t0"));
  EXPECT_EQ(list->PanelsOnScreen().front()->y(), 0);
  EXPECT_EQ(list->Content()->height(), 9 * TTorrentPanel::kHeight);
  EXPECT_EQ(list->ScrollBar()->maximum() + list->ScrollBar()->pageStep(), 9 * TTorrentPanel::kHeight);
}

// The stored list comes in slices of about one panel each; once it is in, the panels stand
// newest first, edge to edge, and only those in view are shown.
TEST_F(PanelList, TheStoredListFilledInSlicesStandsNewestFirstEdgeToEdge) {
  constexpr int kCount = 12;
  for (int i = 0; i < kCount; ++i) {
    const QString name = QStringLiteral("сохранённый %1").arg(i);
    ASSERT_TRUE(torrents->AddTorrent(TorrentFile(name, {{1000, name + QStringLiteral(".bin"), 1, 0}}),
                                     work + QStringLiteral("/dl")));
  }
  int calls = 0;
  bool filled = false;
  list->FillPanelsFromDBInSlices(
      [&](bool aFilled) {
        ++calls;
        filled = aFilled;
      },
      0);  // no time at all: each slice still makes one panel, and the fill ends
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 10000));
  EXPECT_TRUE(filled);
  ASSERT_EQ(list->PanelsCount(), kCount);
  EXPECT_EQ(Names().front(), QStringLiteral("сохранённый %1").arg(kCount - 1));
  EXPECT_EQ(Names().back(), QStringLiteral("сохранённый 0"));
  // Panels only for the rows in view and one more below; each stands in its row.
  const int viewport = list->Content()->parentWidget()->height();
  const int rowsInView = (viewport + TTorrentPanel::kHeight - 1) / TTorrentPanel::kHeight;
  const std::vector<TTorrentPanel*> shown = list->PanelsOnScreen();
  ASSERT_EQ(static_cast<int>(shown.size()), rowsInView + 1);
  EXPECT_LE(list->PanelsMade(), rowsInView + 1);
  for (size_t i = 0; i < shown.size(); ++i) {
    const int y = static_cast<int>(i) * TTorrentPanel::kHeight;
    EXPECT_EQ(shown[i]->TorrentTracker()->Name(), Names()[i]) << i;
    EXPECT_EQ(shown[i]->geometry(), QRect(0, y, list->Content()->width(), TTorrentPanel::kHeight)) << i;
    EXPECT_EQ(list->InView(shown[i]), y + list->Content()->y() < viewport) << i;
  }
  EXPECT_EQ(list->Content()->height(), kCount * TTorrentPanel::kHeight);
  QTest::qWait(50);
  EXPECT_EQ(calls, 1);
}

// A long stored list comes in over many turns of the event loop, oldest first, and stands
// whole and in order once it is in.
TEST_F(PanelList, AStoredListComesInOverManyTurnsAndEndsWhole) {
  constexpr int kCount = 30;
  for (int i = 0; i < kCount; ++i) {
    const QString name = QStringLiteral("сохранённый %1").arg(i);
    ASSERT_TRUE(torrents->AddTorrent(TorrentFile(name, {{1000, name + QStringLiteral(".bin"), 1, 0}}),
                                     work + QStringLiteral("/dl")));
  }
  int calls = 0;
  bool filled = false;
  list->FillPanelsFromDBInSlices(
      [&](bool aFilled) {
        ++calls;
        filled = aFilled;
      },
      0);  // a slice lists one torrent
  EXPECT_TRUE(list->Filling());
  EXPECT_EQ(list->PanelsCount(), 0) << "nothing before the event loop turns";
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->PanelsCount() > 0; }, 10000));
  EXPECT_TRUE(list->Filling());
  EXPECT_LT(list->PanelsCount(), kCount) << "all at once";
  EXPECT_EQ(list->Item(0).tracker->Name(), QStringLiteral("сохранённый 0")) << "the oldest first";
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 10000));
  EXPECT_TRUE(filled);
  EXPECT_FALSE(list->Filling());
  ASSERT_EQ(list->PanelsCount(), kCount);
  ASSERT_EQ(model->Count(), kCount);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(list->Item(i).tracker->Name(), QStringLiteral("сохранённый %1").arg(i)) << i;
    EXPECT_EQ(list->Item(i).index, i);
  }
  // Laid out once it is in: the newest on top, panels only for the rows in view.
  const std::vector<TTorrentPanel*> shown = list->PanelsOnScreen();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front()->TorrentTracker()->Name(), QStringLiteral("сохранённый %1").arg(kCount - 1));
  EXPECT_EQ(shown.front()->y(), 0);
  EXPECT_LT(list->PanelsMade(), 10);
  EXPECT_EQ(list->Content()->height(), kCount * TTorrentPanel::kHeight);
  QTest::qWait(20);
  EXPECT_EQ(calls, 1);
}

// While the stored list comes in, a deletion takes its torrent out at once and an add joins
// the list on top of the stored ones once they are all in; nothing is lost or listed twice.
TEST_F(PanelList, AnAddAndADeletionWhileTheListComesInKeepItWholeAndInOrder) {
  constexpr int kCount = 20;
  for (int i = 0; i < kCount; ++i) {
    const QString name = QStringLiteral("сохранённый %1").arg(i);
    ASSERT_TRUE(torrents->AddTorrent(TorrentFile(name, {{1000, name + QStringLiteral(".bin"), 1, 0}}),
                                     work + QStringLiteral("/dl")));
  }
  bool done = false;
  list->FillPanelsFromDBInSlices([&](bool) { done = true; }, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->PanelsCount() >= 3; }, 10000));
  ASSERT_TRUE(list->Filling());

  const TTorrentTrackerPtr gone = list->Item(1).tracker;
  ASSERT_TRUE(list->Model().DeleteTorrent(gone, TTorrentDeleteMode::tdmTorrent));
  EXPECT_EQ(model->Find(gone.get()), nullptr);
  const TTorrentTrackerPtr added =
      torrents->AddTorrent(TorrentFile(QStringLiteral("новый"), {{1000, QStringLiteral("новый.bin"), 1, 0}}),
                           work + QStringLiteral("/dl"));
  ASSERT_TRUE(added);
  list->Model().Add(added);
  EXPECT_EQ(list->PanelOf(added.get()), nullptr) << "no panel while the stored ones come in";
  EXPECT_EQ(model->Find(added.get()), nullptr);

  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
  ASSERT_EQ(list->PanelsCount(), kCount);  // one gone, one added
  std::vector<QString> expected{QStringLiteral("новый")};
  for (int i = kCount - 1; i >= 0; --i)
    if (i != 1) expected.push_back(QStringLiteral("сохранённый %1").arg(i));
  EXPECT_EQ(Names(), expected);
  for (int i = 0; i < list->PanelsCount(); ++i) EXPECT_EQ(list->Item(i).index, i);
  ASSERT_NE(model->Find(added.get()), nullptr);
  EXPECT_EQ(model->Find(added.get())->status, TDownloadStatus::dsCheck) << "as a new add";
  EXPECT_EQ(list->ScrollBar()->value(), 0);
  ASSERT_FALSE(list->PanelsOnScreen().empty());
  EXPECT_EQ(list->PanelsOnScreen().front()->TorrentTracker(), added);
}

// A torrent out of view has no panel: its state follows every refresh all the same, and the
// panel it gets when it scrolls in shows its state and figures at once.
TEST_F(PanelList, ATorrentOutOfViewFollowsTheRefreshAndShowsRightWhenItScrollsIn) {
  for (int i = 0; i < 8; ++i) Add(QStringLiteral("t%1").arg(i), 1000, 100);
  list->Model().RunRefresh();
  ASSERT_EQ(list->GetTorrentPanel(0), nullptr);  // the oldest, at the bottom
  TTorrentPanel* newest = list->GetTorrentPanel(7);
  ASSERT_TRUE(newest && list->InView(newest));
  for (auto& [id, t] : fake.torrents) {
    t.files[0].downloaded = 600;
    t.seeds = 1;
  }
  list->Model().RunRefresh();
  EXPECT_EQ(list->Item(0).status, TDownloadStatus::dsDownloading);
  EXPECT_EQ(newest->DownloadStatus(), TDownloadStatus::dsDownloading);
  // A change of state zeroes the figures until the next refresh.
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*newest, QStringLiteral("LCompletedAndTotal"))->text(),
            FormatSize(0) + QStringLiteral(" / ") + FormatSize(1000));
  list->Model().RunRefresh();
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*newest, QStringLiteral("LCompletedAndTotal"))->text(),
            FormatSize(600) + QStringLiteral(" / ") + FormatSize(1000));

  // Scrolled to the bottom with the wheel, the oldest is in view with fresh texts at once.
  QWheelEvent wheel(QPointF(10, 10), list->Content()->mapToGlobal(QPointF(10, 10)), QPoint(),
                    QPoint(0, -120 * 10), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(list->Content(), &wheel);
  EXPECT_EQ(list->ScrollBar()->value(), list->ScrollBar()->maximum());
  TTorrentPanel* oldest = list->GetTorrentPanel(0);
  ASSERT_NE(oldest, nullptr);
  EXPECT_TRUE(list->InView(oldest));
  EXPECT_EQ(oldest->TorrentTracker()->Name(), QStringLiteral("t0"));
  EXPECT_EQ(oldest->DownloadStatus(), TDownloadStatus::dsDownloading);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*oldest, QStringLiteral("LCompletedAndTotal"))->text(),
            FormatSize(600) + QStringLiteral(" / ") + FormatSize(1000));
  EXPECT_TRUE(mttest::ChildNamed<QPushButton>(*oldest, QStringLiteral("BStopResume"))->isVisibleTo(oldest));
  EXPECT_FALSE(mttest::ChildNamed<TCheckImage>(*oldest, QStringLiteral("PCheck"))->isVisibleTo(oldest));
  // The newest went out of view and its panel to another torrent; only a few were made.
  EXPECT_EQ(list->GetTorrentPanel(7), nullptr);
  EXPECT_LE(list->PanelsMade(), 8);
}

// A torrent out of view that stays quiet is read in turns, every kQuietEvery-th refresh at
// the latest; one in view at every refresh; a scroll reads what comes into view at once.
TEST_F(PanelList, AQuietTorrentOutOfViewIsReadInTurnsAndAtOnceWhenItScrollsIn) {
  for (int i = 0; i < 12; ++i) Add(QStringLiteral("t%1").arg(i), 1000, 100);
  for (int i = 0; i < 6; ++i) list->Model().RunRefresh();
  ASSERT_EQ(list->GetTorrentPanel(0), nullptr);
  const std::uint32_t oldest = list->Item(0).tracker->TorrentID();
  const std::uint32_t newest = list->Item(11).tracker->TorrentID();
  const int before = fake.CountCalls("GetTorrentInfo(");
  list->Model().RunRefresh();
  EXPECT_LT(fake.CountCalls("GetTorrentInfo(") - before, 12) << "quiet torrents out of view are not all read";

  // The oldest starts downloading out of view: seen within a round of turns, counted too.
  fake.torrents[oldest].files[0].downloaded = 600;
  fake.torrents[oldest].seeds = 1;
  fake.torrents[newest].files[0].downloaded = 300;
  list->Model().RunRefresh();
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(*list->GetTorrentPanel(11), QStringLiteral("LCompletedAndTotal"))
                  ->text()
                  .endsWith(FormatSize(300) + QStringLiteral(" / ") + FormatSize(1000)))
      << "a torrent in view is read at every refresh";
  int refreshes = 1;
  while (list->Item(0).status != TDownloadStatus::dsDownloading &&
         refreshes < TTorrentListModel::kQuietEvery) {
    list->Model().RunRefresh();
    ++refreshes;
  }
  EXPECT_EQ(list->Item(0).status, TDownloadStatus::dsDownloading);
  EXPECT_EQ(torrents->CurrentState().allCount, 12);
  EXPECT_EQ(torrents->CurrentState().activeCount, 12);

  // Quiet again; its figures move out of view, and a scroll to the bottom reads it at once.
  for (int i = 0; i < 6; ++i) list->Model().RunRefresh();
  fake.torrents[oldest].files[0].downloaded = 700;
  list->Model().RunRefresh();
  QWheelEvent wheel(QPointF(10, 10), list->Content()->mapToGlobal(QPointF(10, 10)), QPoint(),
                    QPoint(0, -120 * 20), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(list->Content(), &wheel);
  TTorrentPanel* panel = list->GetTorrentPanel(0);
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LCompletedAndTotal"))
            ->text()
            .endsWith(FormatSize(700) + QStringLiteral(" / ") + FormatSize(1000));
      },
      5000));
}

TEST_F(PanelList, PauseAllAndResumeAllTouchOnlyTheirStates) {
  TTorrentPanel* checking = Add(QStringLiteral("check"));
  TTorrentPanel* full = Add(QStringLiteral("full"), 1000, 1000);
  TTorrentPanel* half = Add(QStringLiteral("half"), 1000, 500);
  for (auto& [id, t] : fake.torrents) t.seeds = 1;
  list->Model().RunRefresh();
  list->Model().RunRefresh();
  ASSERT_EQ(checking->DownloadStatus(), TDownloadStatus::dsCheck);
  ASSERT_EQ(full->DownloadStatus(), TDownloadStatus::dsUploading);
  ASSERT_EQ(half->DownloadStatus(), TDownloadStatus::dsDownloading);

  list->Model().PauseAll();
  EXPECT_EQ(checking->DownloadStatus(), TDownloadStatus::dsCheck);
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsUploading);
  EXPECT_EQ(half->DownloadStatus(), TDownloadStatus::dsPaused);
  EXPECT_EQ(fake.CountCalls("TorrentPause"), 1);

  // A paused torrent that has everything comes back seeding.
  full->DoBStopResumeClick();
  ASSERT_EQ(full->DownloadStatus(), TDownloadStatus::dsPaused);
  list->Model().ResumeAll();
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsUploading);
  EXPECT_EQ(half->DownloadStatus(), TDownloadStatus::dsDownloading);
}

// A torrent the engine stopped on an error (a full disk) looks paused, never like a check: its
// message in place of the waiting text, the play button, in "Остановить все"; the play button
// clears the error and the download goes on.
TEST_F(PanelList, ATorrentStoppedByAnErrorLooksPausedWithItsMessageAndStartsAgain) {
  TTorrentPanel* full = Add(QStringLiteral("на полный диск"), 1000, 500);
  for (auto& [id, t] : fake.torrents) t.seeds = 1;
  list->Model().RunRefresh();
  list->Model().RunRefresh();
  ASSERT_EQ(full->DownloadStatus(), TDownloadStatus::dsDownloading);
  const std::uint32_t id = full->TorrentTracker()->TorrentID();
  fake.torrents[id].stoppedByError = true;
  fake.torrents[id].errorNumber = ENOSPC;
  fake.torrents[id].downloadRate = 0;

  list->Model().RunRefresh();
  list->Model().RunRefresh();
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsPaused);
  EXPECT_FALSE(mttest::ChildNamed<TCheckImage>(*full, QStringLiteral("PCheck"))->isVisible());
  EXPECT_TRUE(mttest::ChildNamed<QPushButton>(*full, QStringLiteral("BStopResume"))->isVisible());
  const QString message = TorrentErrorText(full->TorrentTracker()->PathToFile(), ENOSPC);
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(*full, QStringLiteral("LWaiting"))->isVisible());
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*full, QStringLiteral("LWaiting"))->toolTip(), message);
  const QString shown = mttest::ChildNamed<QLabel>(*full, QStringLiteral("LWaiting"))->text();
  EXPECT_TRUE(shown == message || (shown.endsWith(QChar(0x2026)) && message.startsWith(shown.chopped(1))))
      << shown.toStdString();
  EXPECT_LE(mttest::ChildNamed<QLabel>(*full, QStringLiteral("LWaiting"))->geometry().right(),
            mttest::ChildNamed<TPanel>(*full, QStringLiteral("InfoArea"))->width());

  list->Model().PauseAll();
  EXPECT_EQ(fake.CountCalls("TorrentPause(" + std::to_string(id) + ")"), 1) << "\"Остановить все\" takes it";
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsPaused);

  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*full, QStringLiteral("BStopResume")), Qt::LeftButton);
  EXPECT_FALSE(fake.torrents[id].stoppedByError);
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsDownloading);
  fake.torrents[id].downloadRate = 100;
  list->Model().RunRefresh();
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsDownloading);
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(*full, QStringLiteral("LWaiting"))->toolTip().isEmpty());
  EXPECT_FALSE(mttest::ChildNamed<QLabel>(*full, QStringLiteral("LWaiting"))->isVisible());
}

TEST_F(PanelList, DeleteAllWithAnUnknownAnswerDeletesNothing) {
  Add(QStringLiteral("a"));
  for (int answer : {0, 3, -1}) {
    const std::optional<TTorrentDeleteMode> mode = DeleteModeOfAnswer(answer);
    if (mode) {
      EXPECT_TRUE(list->Model().DeleteAll(*mode)) << answer;
    }
    EXPECT_EQ(list->PanelsCount(), 1) << answer;
  }
  EXPECT_TRUE(list->Model().DeleteAll(*DeleteModeOfAnswer(2)));
  EXPECT_EQ(list->PanelsCount(), 0);
  EXPECT_EQ(TorrentRows(), 0);
  EXPECT_EQ(list->Content()->height(), 60);
}

TEST_F(PanelList, LookingUpAPanelOutsideTheListNamesTheIndex) {
  Add(QStringLiteral("a"));
  Add(QStringLiteral("b"));
  EXPECT_EQ(list->GetTorrentPanel(0)->TorrentTracker()->Name(), QStringLiteral("a"));
  for (int index : {2, -1}) {
    try {
      list->GetTorrentPanel(index);
      ADD_FAILURE() << index;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()),
                "There are no TTorrentPanel with index = " + std::to_string(index) + " in TPanelCollection");
    }
  }
}

TEST_F(PanelList, TheSameStateTwiceKeepsTheFiguresAndTheSpeedTexts) {
  TTorrentPanel* p = Add(QStringLiteral("a"), 1000, 300);
  fake.torrents.begin()->second.seeds = 1;
  fake.torrents.begin()->second.downloadRate = 5000;
  list->Model().RunRefresh();
  list->Model().RunRefresh();
  ASSERT_EQ(p->DownloadStatus(), TDownloadStatus::dsDownloading);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*p, QStringLiteral("LDownload"))->text(), FormatSpeed(5000));
  p->SetStatus(TDownloadStatus::dsDownloading);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*p, QStringLiteral("LDownload"))->text(), FormatSpeed(5000));
  EXPECT_EQ(p->TorrentTracker()->Values().DownSize, 300u);
}

TEST_F(PanelList, AZeroSizeTorrentNeverChangesThePercentage) {
  TTorrentPanel* p = Add(QStringLiteral("empty"), 0, 0);
  const QString before = mttest::ChildNamed<QLabel>(*p, QStringLiteral("LPercent"))->text();
  list->Model().RunRefresh();
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*p, QStringLiteral("LPercent"))->text(), before);
  EXPECT_TRUE(
      mttest::ChildNamed<QLabel>(*p, QStringLiteral("LCompletedAndTotal"))->text().endsWith(FormatSize(0)));
  // An empty bar, not Qt's animated busy bar (which a 0..0 range would draw).
  EXPECT_GT(mttest::ChildNamed<QProgressBar>(*p, QStringLiteral("PBDownload"))->maximum(),
            mttest::ChildNamed<QProgressBar>(*p, QStringLiteral("PBDownload"))->minimum());
  EXPECT_EQ(mttest::ChildNamed<QProgressBar>(*p, QStringLiteral("PBDownload"))->value(),
            mttest::ChildNamed<QProgressBar>(*p, QStringLiteral("PBDownload"))->minimum());
}

// A torrent whose total drops to 0 (its files all switched off) keeps the percentage it
// showed; a panel lent to another torrent shows that torrent's own percentage, and one
// that never had a total shows none, whatever the panel showed before.
TEST_F(PanelList, AZeroTotalKeepsTheTorrentsOwnPercentageThroughLentPanels) {
  Add(QStringLiteral("пустой"), 0, 0);  // the oldest, at the bottom
  for (int i = 1; i < 8; ++i) Add(QStringLiteral("t%1").arg(i), 1000, 100 * i + 50);
  const TTorrentTrackerPtr emptied = list->Item(7).tracker;  // the newest, at the top
  list->Model().RunRefresh();
  TTorrentPanel* top = list->GetTorrentPanel(7);
  ASSERT_NE(top, nullptr);
  const QString before = QLocale().toString(75.0, 'f', 1) + QLatin1Char('%');
  ASSERT_EQ(mttest::ChildNamed<QLabel>(*top, QStringLiteral("LPercent"))->text(), before);

  emptied->SetFileLaunch(0, false);
  list->Model().RunRefresh();
  ASSERT_EQ(emptied->Values().TotalSize, 0u);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*top, QStringLiteral("LPercent"))->text(), before);

  // Scrolled to the bottom: the top panel goes to other torrents, the one that never had a
  // total shows no percentage.
  list->ScrollBar()->setValue(list->ScrollBar()->maximum());
  TTorrentPanel* bottom = list->GetTorrentPanel(0);
  ASSERT_NE(bottom, nullptr);
  ASSERT_EQ(list->GetTorrentPanel(7), nullptr);
  list->Model().RunRefresh();
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*bottom, QStringLiteral("LPercent"))->text(), QString());
  // Back at the top, the emptied torrent shows its own percentage again.
  list->ScrollBar()->setValue(0);
  list->Model().RunRefresh();
  ASSERT_NE(list->GetTorrentPanel(7), nullptr);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*list->GetTorrentPanel(7), QStringLiteral("LPercent"))->text(),
            before);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*list->GetTorrentPanel(6), QStringLiteral("LPercent"))->text(),
            QLocale().toString(65.0, 'f', 1) + QLatin1Char('%'));
}

// Stop means stopped: a refresh started from the hand-back of the one before (as the next
// tick may do) is in hand until it ends, and Stop waits for it.
TEST_F(PanelList, StopWaitsForARefreshStartedFromTheHandBack) {
  Add(QStringLiteral("a"));
  TPanelRefresher& refresher = model->Refresher();
  std::atomic<bool> startedAgain{false};
  std::atomic<bool> polling{false};
  std::atomic<int> polls{0};
  refresher.BeforeWorkerPoll = [&] {
    polling = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++polls;
    polling = false;
  };
  // The worker lingers after its hand-back until the main thread has started the next one.
  refresher.AfterWorkerHandBack = [&] {
    for (int i = 0; i < 500 && !startedAgain; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  bool handled = false;
  int pollsAtStop = -1;
  bool pollingAtStop = true;
  QObject context;
  QObject::connect(&refresher, &TPanelRefresher::Ended, &context, [&] {
    if (handled) return;
    handled = true;
    list->Model().StartRefresh();
    startedAgain = true;
    refresher.Stop();
    pollsAtStop = polls;
    pollingAtStop = polling;
  });
  list->Model().StartRefresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }, 10000));
  EXPECT_EQ(pollsAtStop, 2) << "Stop returned before the second refresh had polled";
  EXPECT_FALSE(pollingAtStop);
  EXPECT_FALSE(refresher.Running());
  refresher.BeforeWorkerPoll = nullptr;
  refresher.AfterWorkerHandBack = nullptr;
}

// "Запустить все" starts a torrent that an error stopped, as its own play button does, and a
// refresh that finds a torrent newly stopped by an error says so once.
TEST_F(PanelList, ResumeAllClearsAnErrorStopAndEachNewErrorIsToldOnce) {
  TTorrentPanel* full = Add(QStringLiteral("на полный диск"), 1000, 500);
  Add(QStringLiteral("вне вида"), 1000, 300);
  for (auto& [id, t] : fake.torrents) {
    t.seeds = 1;
    t.downloadRate = 100;
  }
  std::vector<QString> told;
  QObject context;
  QObject::connect(
      list, &TPanelCollection::StoppedByError, &context,
      [&](const TTorrentTrackerPtr& t, const QString& aText) { told.push_back(t->Name() + "|" + aText); });
  list->Model().RunRefresh();
  list->Model().RunRefresh();
  const std::uint32_t id = full->TorrentTracker()->TorrentID();
  for (auto& [tid, t] : fake.torrents) {
    t.stoppedByError = true;
    t.errorNumber = ENOSPC;
    t.downloadRate = 0;
  }
  for (int i = 0; i < 3; ++i) list->Model().RunRefresh();
  ASSERT_EQ(full->DownloadStatus(), TDownloadStatus::dsPaused);
  ASSERT_EQ(told.size(), 2u) << "one word per torrent and error";
  EXPECT_EQ(told[0], QStringLiteral("на полный диск|") +
                         TorrentErrorText(full->TorrentTracker()->PathToFile(), ENOSPC));

  list->Model().ResumeAll();
  for (const auto& [tid, t] : fake.torrents) EXPECT_FALSE(t.stoppedByError) << tid;
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsDownloading);
  for (auto& [tid, t] : fake.torrents) t.downloadRate = 100;
  list->Model().RunRefresh();
  list->Model().RunRefresh();
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsDownloading);
  EXPECT_FALSE(full->TorrentTracker()->Values().HasError);
  EXPECT_EQ(told.size(), 2u);

  // The same torrent stopped again: a new error, told again.
  fake.torrents[id].stoppedByError = true;
  list->Model().RunRefresh();
  EXPECT_EQ(told.size(), 3u);
}

// "Запустить все" while a background refresh is reading the engine: the torrent that an
// error stopped goes on downloading; the refresh's older reading does not stop it again.
TEST_F(PanelList, ResumeAllDuringABackgroundRefreshKeepsTheTorrentGoing) {
  TTorrentPanel* full = Add(QStringLiteral("на полный диск"), 1000, 500);
  const std::uint32_t id = full->TorrentTracker()->TorrentID();
  fake.torrents[id].seeds = 1;
  fake.torrents[id].stoppedByError = true;
  fake.torrents[id].errorNumber = ENOSPC;
  list->Model().RunRefresh();
  ASSERT_EQ(full->DownloadStatus(), TDownloadStatus::dsPaused);

  std::atomic<bool> read{false};
  std::atomic<bool> resumed{false};
  fake.afterGetAlert = [&](std::uint32_t) {
    if (read.exchange(true)) return;
    for (int i = 0; i < 500 && !resumed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  list->Model().StartRefresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return read.load(); }, 5000));
  list->Model().ResumeAll();
  resumed = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->Model().Refreshing(); }, 5000));
  fake.afterGetAlert = nullptr;
  EXPECT_FALSE(fake.torrents[id].stoppedByError);
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsDownloading);
  fake.torrents[id].downloadRate = 100;
  list->Model().RunRefresh();
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsDownloading);
  EXPECT_FALSE(mttest::ChildNamed<QLabel>(*full, QStringLiteral("LWaiting"))->isVisible());
}

// Counts the paint and layout requests that reach the panels lent out.
class TPanelEvents : public QObject {
 public:
  int paints = 0;
  void Watch(TPanelCollection* aList) {
    for (TTorrentPanel* p : aList->PanelsOnScreen())
      for (QWidget* w : p->findChildren<QWidget*>()) w->installEventFilter(this);
    for (TTorrentPanel* p : aList->PanelsOnScreen()) p->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::Paint || aEvent->type() == QEvent::UpdateRequest) ++paints;
    return false;
  }
};

// A refresh reports only the torrents whose figures or state changed: nothing changed, no
// panel paints; one changed, its panel alone.
TEST_F(PanelList, ARefreshThatChangedNothingPaintsNothingAndOneChangeOnePanel) {
  for (int i = 0; i < 6; ++i) Add(QStringLiteral("t%1").arg(i), 1000, 100);
  for (auto& [id, t] : fake.torrents) t.seeds = 1;
  std::vector<size_t> reported;
  QObject::connect(&model->Refresher(), &TPanelRefresher::Refreshed,
                   [&](const TRefreshChanges& aChanges) { reported.push_back(aChanges.size()); });
  for (int i = 0; i < 3; ++i) list->Model().RunRefresh();
  QTest::qWait(50);
  ASSERT_EQ(reported.back(), 0u);

  TPanelEvents events;
  events.Watch(list);
  list->Model().RunRefresh();
  QTest::qWait(50);
  EXPECT_EQ(reported.back(), 0u);
  EXPECT_EQ(events.paints, 0);

  TTorrentPanel* top = list->PanelsOnScreen().front();
  Engine(top->TorrentTracker()).files[0].downloaded = 700;
  TPanelEvents one;
  for (TTorrentPanel* p : list->PanelsOnScreen())
    if (p != top) p->installEventFilter(&one);
  list->Model().RunRefresh();
  QTest::qWait(50);
  EXPECT_EQ(reported.back(), 1u);
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*top, QStringLiteral("LCompletedAndTotal"))->text(),
            FormatSize(700) + QStringLiteral(" / ") + FormatSize(1000));
  EXPECT_EQ(one.paints, 0);
}

// The run's downloads belong to the torrent, not to its row id: SQLite gives the id of a
// deleted newest row to the next add, and that add starts from 0.
TEST_F(PanelList, ARowIdUsedAgainStartsItsTorrentFromZero) {
  model->TotalRec().hDownSize = 100000;
  AddTracker(QStringLiteral("старый"), 10000);
  const TTorrentTrackerPtr gone = AddTracker(QStringLiteral("удалённый"), 10000);
  list->Model().RunRefresh();
  EXPECT_EQ(DownTotal(), 100000.0);
  Engine(gone).files[0].downloaded = 6000;
  list->Model().RunRefresh();
  EXPECT_EQ(DownTotal(), 106000.0);

  const std::int32_t id = gone->BaseID();
  ASSERT_TRUE(list->Model().DeleteTorrent(gone, TTorrentDeleteMode::tdmTorrent));
  const TTorrentTrackerPtr next = AddTracker(QStringLiteral("новый"), 10000);
  ASSERT_EQ(next->BaseID(), id);
  list->Model().RunRefresh();
  EXPECT_EQ(DownTotal(), 106000.0);
  Engine(next).files[0].downloaded = 1000;
  list->Model().RunRefresh();
  EXPECT_EQ(DownTotal(), 107000.0);
}

// Bytes downloaded stay downloaded: a file switched off afterwards takes nothing away, and
// switched on again adds nothing twice.
TEST_F(PanelList, SwitchingOffADownloadedFileKeepsItsBytesInTheTotal) {
  model->TotalRec().hDownSize = 1000;
  const TTorrentTrackerPtr t = torrents->AddTorrent(
      TorrentFile(QStringLiteral("пара"),
                  {{4000, QStringLiteral("a.bin"), 1, 0}, {4000, QStringLiteral("b.bin"), 1, 0}}),
      work + QStringLiteral("/dl"));
  ASSERT_TRUE(t);
  list->Model().Add(t);
  list->Model().RunRefresh();
  for (FakeFile& f : Engine(t).files) f.downloaded = 4000;
  list->Model().RunRefresh();
  EXPECT_EQ(DownTotal(), 9000.0);
  t->SetFileLaunch(1, false);
  list->Model().RunRefresh();
  EXPECT_EQ(DownTotal(), 9000.0);
  t->SetFileLaunch(1, true);
  list->Model().RunRefresh();
  EXPECT_EQ(DownTotal(), 9000.0);
}

// A panel and a screen reader show what the model's row holds: figures the tracker read on
// its own since (a file list that opens reads the engine) wait for the refresh that
// reports them.
TEST_F(PanelList, APanelAndAReaderShowTheRowsFiguresNotTheTrackersOwnReading) {
  TTorrentPanel* p = Add(QStringLiteral("строка"), 1000, 200);
  ASSERT_NE(p, nullptr);
  Engine(p->TorrentTracker()).seeds = 1;
  list->Model().RunRefresh();
  list->Model().RunRefresh();
  ASSERT_EQ(p->DownloadStatus(), TDownloadStatus::dsDownloading);
  const QString shown = FormatSize(200) + QStringLiteral(" / ") + FormatSize(1000);
  ASSERT_EQ(mttest::ChildNamed<QLabel>(*p, QStringLiteral("LCompletedAndTotal"))->text(), shown);

  Engine(p->TorrentTracker()).files[0].downloaded = 900;
  p->TorrentTracker()->RefreshInfo();
  ASSERT_EQ(p->TorrentTracker()->Values().DownSize, 900u);
  p->RefreshDatas();
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*p, QStringLiteral("LCompletedAndTotal"))->text(), shown);
  const QString said = TTorrentPanel::SpokenState(list->Item(0));
  EXPECT_TRUE(said.contains(FormatSize(200) + QStringLiteral(" из ") + FormatSize(1000)))
      << said.toStdString();

  list->Model().RunRefresh();
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*p, QStringLiteral("LCompletedAndTotal"))->text(),
            FormatSize(900) + QStringLiteral(" / ") + FormatSize(1000));
  EXPECT_TRUE(TTorrentPanel::SpokenState(list->Item(0)).contains(FormatSize(900)));
}

// The list follows the model: a row the model appends (whoever asked for it) gets its item
// and, in view, its panel showing the row's figures at once; a row it removes goes.
TEST_F(PanelList, ARowTheModelAppendsGetsItsPanelAndARowItRemovesGoes) {
  const TTorrentTrackerPtr t = torrents->AddTorrent(
      TorrentFile(QStringLiteral("от модели"), {{1000, QStringLiteral("m.bin"), 1, 300}}),
      work + QStringLiteral("/dl"));
  ASSERT_TRUE(t);
  t->RefreshInfo();
  model->Append(t, false);
  ASSERT_EQ(list->PanelsCount(), 1);
  TTorrentPanel* p = list->GetTorrentPanel(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->TorrentTracker(), t);
  EXPECT_TRUE(p->isVisible());
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*p, QStringLiteral("LCompletedAndTotal"))->text(),
            QStringLiteral("Проверка: ") + FormatSize(300) + QStringLiteral(" / ") + FormatSize(1000));
  EXPECT_EQ(list->Content()->height(), TTorrentPanel::kHeight);

  const TTorrentTrackerPtr second = AddTracker(QStringLiteral("второй"));
  model->Remove(model->Row(1));
  EXPECT_EQ(list->PanelsCount(), 1);
  QTest::qWait(0);
  ASSERT_EQ(list->PanelsOnScreen().size(), 1u);
  EXPECT_EQ(list->PanelsOnScreen().front()->TorrentTracker(), t);
  EXPECT_EQ(list->PanelsOnScreen().front()->y(), 0);
  EXPECT_EQ(list->Content()->height(), TTorrentPanel::kHeight);
}

// A stored torrent counts from what it had at the restore, so what it downloads before the
// first refresh is counted too.
struct RestoredPanelList : PanelList {
  void BeforeOpen() override {
    TStoredRow row;
    row.torrentFile =
        FakeTorrentText(QStringLiteral("сохранённый"), {{10000, QStringLiteral("s.bin"), 1, 4000}});
    row.destPath = work + QStringLiteral("/dl");
    row.files = {{0, true}};
    InsertStoredRow(*data, row);
  }
};

TEST_F(RestoredPanelList, BytesDownloadedBeforeTheFirstRefreshAreCounted) {
  model->TotalRec().hDownSize = 100000;
  ASSERT_TRUE(list->FillPanelsFromDB());
  ASSERT_EQ(list->PanelsCount(), 1);
  Engine(list->Item(0).tracker).files[0].downloaded = 10000;
  list->Model().RunRefresh();
  EXPECT_EQ(DownTotal(), 106000.0);
  list->Model().RunRefresh();
  EXPECT_EQ(DownTotal(), 106000.0);
}

struct TFolderCase {
  const char* name;
  QStringList files;
  QString common;
  QStringList names;
};

class CommonFolderTest : public ::testing::TestWithParam<TFolderCase> {};

TEST_P(CommonFolderTest, FindsTheDeepestCommonFolder) {
  QString common;
  QStringList names;
  TTorrentPanel::CommonFolder(QStringLiteral("/d"), GetParam().files, common, names);
  EXPECT_EQ(common, GetParam().common);
  EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, CommonFolderTest,
    ::testing::Values(TFolderCase{"OneRoot", {"R/a/1", "R/a/2", "R/b"}, "/d/R", {"a", "b"}},
                      TFolderCase{"DeepRoot", {"R/x/1", "R/x/2"}, "/d/R/x", {"1", "2"}},
                      TFolderCase{"NoCommonRoot", {"a/1", "b/2"}, "/d", {"a", "b"}},
                      TFolderCase{"LetterCaseIsOneName", {"Root/1", "root/2"}, "/d/Root", {"1", "2"}},
                      TFolderCase{"SamePathTwiceEnds", {"R/a", "R/a"}, "/d/R", {"a"}},
                      TFolderCase{"Cyrillic",
                                  {"Фильм/часть 1.mkv", "Фильм/часть 2.mkv"},
                                  "/d/Фильм",
                                  {"часть 1.mkv", "часть 2.mkv"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
