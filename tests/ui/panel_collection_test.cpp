// The panel list and its panels over the fake engine, without the main window: order,
// scrolling and what a panel out of view shows, the bulk commands, the panel lookup and
// the folder that the folder button opens.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "common/u_Utils.h"
#include "support/CollectionFixture.h"
#include "ui/UPanelCollection.h"

using namespace mttest;

namespace {

struct PanelList : CollectionFixture {
  std::unique_ptr<QWidget> host;
  TPanelCollection* list = nullptr;
  TTorrentCollection* torrents = nullptr;  // owned by the list

  void SetUp() override {
    CollectionFixture::SetUp();
    UseTextTorrents(fake);
    Open();
    host = std::make_unique<QWidget>();
    host->resize(600, 300);
    list = new TPanelCollection(host.get(), host.get(), nullptr, nullptr);
    list->setGeometry(host->rect());
    torrents = coll.get();
    list->SetTorrentCollection(std::move(coll));
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }
  void TearDown() override {
    host.reset();
    CollectionFixture::TearDown();
  }

  TTorrentPanel* Add(const QString& aName, std::uint64_t aSize = 1000, std::uint64_t aDone = 0) {
    auto t = torrents->AddTorrent(TorrentFile(aName, {{aSize, aName + QStringLiteral(".bin"), 1, aDone}}),
                                  work + QStringLiteral("/dl"));
    return t ? list->AddPanel(t) : nullptr;
  }
  std::vector<QString> Names() {
    std::vector<QString> names;
    for (TTorrentPanel* p : list->PanelsOnScreen()) names.push_back(p->TorrentTracker()->Name());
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
  const std::vector<TTorrentPanel*> shown = list->PanelsOnScreen();
  EXPECT_EQ(shown.front()->TorrentTracker()->Name(), QStringLiteral("сохранённый %1").arg(kCount - 1));
  EXPECT_EQ(shown.back()->TorrentTracker()->Name(), QStringLiteral("сохранённый 0"));
  const int viewport = list->Content()->parentWidget()->height();
  for (size_t i = 0; i < shown.size(); ++i) {
    const int y = static_cast<int>(i) * TTorrentPanel::kHeight;
    EXPECT_EQ(shown[i]->geometry(), QRect(0, y, list->Content()->width(), TTorrentPanel::kHeight)) << i;
    EXPECT_EQ(shown[i]->isVisible(), y + list->Content()->y() < viewport) << i;
  }
  EXPECT_EQ(list->Content()->height(), kCount * TTorrentPanel::kHeight);
  QTest::qWait(50);
  EXPECT_EQ(calls, 1);
}

TEST_F(PanelList, APanelOutOfViewGetsItsStateButKeepsItsTexts) {
  for (int i = 0; i < 8; ++i) Add(QStringLiteral("t%1").arg(i), 1000, 100);
  list->RefreshPanelDatas();
  TTorrentPanel* oldest = list->GetTorrentPanel(0);  // at the bottom, out of view
  TTorrentPanel* newest = list->GetTorrentPanel(7);
  ASSERT_FALSE(list->InView(oldest));
  ASSERT_TRUE(list->InView(newest));
  const QString before = oldest->LCompletedAndTotal->text();
  for (auto& [id, t] : fake.torrents) {
    t.files[0].downloaded = 600;
    t.seeds = 1;
  }
  list->RefreshPanelDatas();
  EXPECT_EQ(oldest->DownloadStatus(), TDownloadStatus::dsDownloading);
  EXPECT_EQ(oldest->LCompletedAndTotal->text(), before);
  EXPECT_EQ(newest->DownloadStatus(), TDownloadStatus::dsDownloading);
  // A change of state zeroes the figures until the next refresh.
  EXPECT_EQ(newest->LCompletedAndTotal->text(), FormatSize(0) + QStringLiteral(" / ") + FormatSize(1000));
  list->RefreshPanelDatas();
  EXPECT_EQ(newest->LCompletedAndTotal->text(), FormatSize(600) + QStringLiteral(" / ") + FormatSize(1000));

  // Scrolled to the bottom with the wheel, the oldest is in view and gets fresh texts.
  QWheelEvent wheel(QPointF(10, 10), list->Content()->mapToGlobal(QPointF(10, 10)), QPoint(),
                    QPoint(0, -120 * 10), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(list->Content(), &wheel);
  EXPECT_EQ(list->ScrollBar()->value(), list->ScrollBar()->maximum());
  EXPECT_TRUE(list->InView(oldest));
  list->RefreshPanelDatas();
  EXPECT_EQ(oldest->LCompletedAndTotal->text(), FormatSize(600) + QStringLiteral(" / ") + FormatSize(1000));
}

TEST_F(PanelList, PauseAllAndResumeAllTouchOnlyTheirStates) {
  TTorrentPanel* checking = Add(QStringLiteral("check"));
  TTorrentPanel* full = Add(QStringLiteral("full"), 1000, 1000);
  TTorrentPanel* half = Add(QStringLiteral("half"), 1000, 500);
  for (auto& [id, t] : fake.torrents) t.seeds = 1;
  list->RefreshPanelDatas();
  list->RefreshPanelDatas();
  ASSERT_EQ(checking->DownloadStatus(), TDownloadStatus::dsCheck);
  ASSERT_EQ(full->DownloadStatus(), TDownloadStatus::dsUploading);
  ASSERT_EQ(half->DownloadStatus(), TDownloadStatus::dsDownloading);

  list->PauseAll();
  EXPECT_EQ(checking->DownloadStatus(), TDownloadStatus::dsCheck);
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsUploading);
  EXPECT_EQ(half->DownloadStatus(), TDownloadStatus::dsPaused);
  EXPECT_EQ(fake.CountCalls("TorrentPause"), 1);

  // A paused torrent that has everything comes back seeding.
  full->DoBStopResumeClick();
  ASSERT_EQ(full->DownloadStatus(), TDownloadStatus::dsPaused);
  list->ResumeAll();
  EXPECT_EQ(full->DownloadStatus(), TDownloadStatus::dsUploading);
  EXPECT_EQ(half->DownloadStatus(), TDownloadStatus::dsDownloading);
}

TEST_F(PanelList, DeleteAllWithAnUnknownAnswerDeletesNothing) {
  Add(QStringLiteral("a"));
  for (int answer : {0, 3, -1}) {
    EXPECT_TRUE(list->DeleteAll(answer)) << answer;
    EXPECT_EQ(list->PanelsCount(), 1) << answer;
  }
  EXPECT_TRUE(list->DeleteAll(2));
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
  list->RefreshPanelDatas();
  list->RefreshPanelDatas();
  ASSERT_EQ(p->DownloadStatus(), TDownloadStatus::dsDownloading);
  EXPECT_EQ(p->LDownload->text(), FormatSpeed(5000));
  p->SetStatus(TDownloadStatus::dsDownloading);
  EXPECT_EQ(p->LDownload->text(), FormatSpeed(5000));
  EXPECT_EQ(p->TorrentTracker()->DownSize(), 300u);
}

TEST_F(PanelList, AZeroSizeTorrentNeverChangesThePercentage) {
  TTorrentPanel* p = Add(QStringLiteral("empty"), 0, 0);
  const QString before = p->LPercent->text();
  list->RefreshPanelDatas();
  EXPECT_EQ(p->LPercent->text(), before);
  EXPECT_TRUE(p->LCompletedAndTotal->text().endsWith(FormatSize(0)));
  // An empty bar, not Qt's animated busy bar (which a 0..0 range would draw).
  EXPECT_GT(p->PBDownload->maximum(), p->PBDownload->minimum());
  EXPECT_EQ(p->PBDownload->value(), p->PBDownload->minimum());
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
