// The statistics window: the texts it shows for a copy of the totals, and how it closes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "components/FMX_Screen.h"
#include "support/ChildNamed.h"
#include "support/ModalDriver.h"
#include "support/StorageTestUtil.h"  // readable QString values
#include "ui/dlg_TorrStatistic.h"

namespace {

// The fixture pins the default locale to Russian and the screen to 1920x1080 with a 1920x1040 work
// area. Number texts (decimal comma) and window sizes therefore come out the same on every
// machine.
class StatisticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old default is saved before it is replaced so TearDown can restore it; without that,
    // later tests in the same process would format numbers the Russian way.
    saved_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    fmxscreen::SetScreenOverride(QSize(1920, 1080), QSize(1920, 1040));
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp.
    fmxscreen::ClearScreenOverride();
    QLocale::setDefault(saved_);
  }
  QLocale saved_;
};

// The four expected texts follow the index order of RowValues: total down, total up, maximum down
// speed, maximum up speed.
struct TotalsCase {
  const char* name;
  long double downSize, upSize, maxDown, maxUp;
  const char* expected[4];
};

class StatisticValues : public StatisticTest, public ::testing::WithParamInterface<TotalsCase> {};

TEST_P(StatisticValues, ShowSizesAndTruncatedSpeeds) {
  const TotalsCase& c = GetParam();
  TTotalCollectionRec totals;
  totals.DownSize = c.downSize;
  totals.UpSize = c.upSize;
  totals.maxDownSpeed = c.maxDown;
  totals.maxUpSpeed = c.maxUp;
  // A non-zero current speed that appears in none of the four expected texts.
  totals.DownSpeed = 777;  // the current speeds are not shown
  // RowValues is called without any window, so the formatting is checked apart from the grid.
  const QStringList values = TTorrStatistic::RowValues(totals);
  ASSERT_EQ(values.size(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], QString::fromUtf8(c.expected[i])) << "row " << i;
}

// 2^30 bytes, the boundary between the Mb and Gb texts in the cases below.
constexpr long double kGb = 1073741824.0L;
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

// Traced from the cases: 1536 = 1.5 × 1024 gives "1,50 kb". A size of 512.6 rounds to "513 b",
// while speeds are cut down, so 1023.9 gives "1023 b/s". kGb as a size is "1,00 Gb", but as a
// speed it stays "1024,00 Mb/s"; only kGb + 1 gives "1,00 Gb/s". Speeds of 2^40 and 1e30 give
// empty texts, and -5 and NaN show as zero.
INSTANTIATE_TEST_SUITE_P(
    Totals, StatisticValues,
    ::testing::Values(
        TotalsCase{"Zeros", 0, 0, 0, 0, {"0 b", "0 b", "0 b/s", "0 b/s"}},
        TotalsCase{"SpeedBelowAKilobyteIsTruncated",
                   512.6L,
                   1024,
                   1023.9L,
                   1024.99L,
                   {"513 b", "1024 b", "1023 b/s", "1024 b/s"}},
        TotalsCase{"DecimalComma",
                   1536,
                   1048576 * 2.5L,
                   1025,
                   1048576 * 1.5L,
                   {"1,50 kb", "2,50 Mb", "1,00 kb/s", "1,50 Mb/s"}},
        TotalsCase{"ExactlyOneGigabyteIsGb",
                   kGb,
                   5 * kGb,
                   kGb,
                   kGb + 1,
                   {"1,00 Gb", "5,00 Gb", "1024,00 Mb/s", "1,00 Gb/s"}},
        TotalsCase{"SpeedsOutOfRangeAreEmpty", 0, 0, 1099511627776.0L, 1e30L, {"0 b", "0 b", "", ""}},
        TotalsCase{"NegativeAndNotANumberSpeedsAreZero", 0, 0, -5, kNaN, {"0 b", "0 b", "0 b/s", "0 b/s"}}),
    [](const auto& info) { return std::string(info.param.name); });

// How a StatisticClose case closes the open form.
enum class Way { Ok, Escape, CloseButton };

struct CloseCase {
  const char* name;
  Way way;
  bool expected;
};

class StatisticClose : public StatisticTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(StatisticClose, ShowsTheGridAndIsTrueOnlyForOk) {
  TTotalCollectionRec totals;
  totals.DownSize = 1536;
  totals.UpSize = 2048;
  totals.maxDownSpeed = 1023.9L;
  totals.maxUpSpeed = 3 * 1048576.0L;
  QStringList cells, headers;
  int rows = 0;
  int headerHeight = 0;
  bool okVisible = false;
  // The lambda reads the grid and closes the form while it is shown. Its results go to locals
  // captured by reference, because the form no longer exists once ShowTorrStatistic returns.
  mttest::WhenModalOpen<TTorrStatistic>([&](TTorrStatistic* form) {
    QTableWidget* grid = mttest::ChildNamed<QTableWidget>(*form, "StringGrid1");
    rows = grid->rowCount();
    headerHeight = grid->horizontalHeader()->height();
    for (int c = 0; c < grid->columnCount(); ++c) headers << grid->horizontalHeaderItem(c)->text();
    // Only the first two columns are read. A missing item is recorded as an empty string, which is
    // where the two empty strings of the fifth row come from.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 2; ++c) cells << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
    // btn1 must be both visible and labelled OK.
    okVisible = mttest::ChildNamed<QPushButton>(*form, "btn1")->isVisible() &&
                mttest::ChildNamed<QPushButton>(*form, "btn1")->text() == QStringLiteral("OK");
    switch (GetParam().way) {
      case Way::Ok:
        QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
        break;
      case Way::Escape:
        QTest::keyClick(form, Qt::Key_Escape);
        break;
      case Way::CloseButton:
        QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn_Close"), Qt::LeftButton);
        break;
    }
  });
  // ShowTorrStatistic returns only after the lambda has closed the form. It is expected to be true
  // for the OK button alone.
  EXPECT_EQ(ShowTorrStatistic(nullptr, totals), GetParam().expected);
  EXPECT_EQ(headers, (QStringList{QStringLiteral("Параметр"), QStringLiteral("Значение")}));
  EXPECT_EQ(headerHeight, 42);
  // Five rows hold four values: the last row stays blank.
  EXPECT_EQ(rows, 5);
  // Worked from the totals above: 2048 gives "2,00 kb", 1023.9 is cut to "1023 b/s", and 3 ×
  // 1048576 gives "3,00 Mb/s".
  EXPECT_EQ(cells, (QStringList{QStringLiteral("Было загружено, ВСЕГО:"), QStringLiteral("1,50 kb"),
                                QStringLiteral("Было отдано из завершенных, ВСЕГО:"),
                                QStringLiteral("2,00 kb"), QStringLiteral("Максимальная скорость загрузки:"),
                                QStringLiteral("1023 b/s"), QStringLiteral("Максимальная скорость отдачи:"),
                                QStringLiteral("3,00 Mb/s"), QString(), QString()}));
  EXPECT_TRUE(okVisible);
  EXPECT_EQ(mttest::CountTopLevel<TTorrStatistic>(), 0);  // freed after each showing
}

INSTANTIATE_TEST_SUITE_P(Ways, StatisticClose,
                         ::testing::Values(CloseCase{"Ok", Way::Ok, true},
                                           CloseCase{"Escape", Way::Escape, false},
                                           CloseCase{"CloseButton", Way::CloseButton, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the fixed screen, the two columns (265 + 100 = 365) and all the rows must fit inside the
// viewport, so no scroll bar is needed.
TEST_F(StatisticTest, EverythingFitsWithoutScrolling) {
  TTorrStatistic form;
  form.show();
  QTableWidget* grid = mttest::ChildNamed<QTableWidget>(form, "StringGrid1");
  const int columns = grid->columnWidth(0) + grid->columnWidth(1);
  EXPECT_EQ(grid->columnWidth(0), 265);
  EXPECT_EQ(grid->columnWidth(1), 100);
  EXPECT_LE(columns, grid->viewport()->width());
  // Assumes every row is as tall as the first.
  EXPECT_LE(grid->rowCount() * grid->rowHeight(0), grid->viewport()->height());
  // btn1's geometry is shifted by lytBottom's position into lytBottom's parent coordinates, then
  // checked against pnl_Client's own rectangle.
  EXPECT_TRUE(mttest::ChildNamed<TPanel>(form, "pnl_Client")
                  ->rect()
                  .contains(mttest::ChildNamed<QPushButton>(form, "btn1")
                                ->geometry()
                                .translated(mttest::ChildNamed<QWidget>(form, "lytBottom")->pos())));
  form.hide();
}

// A call made while the form is open returns false and opens no second form. The open form keeps
// the first totals, "100 b" and not 200.
TEST_F(StatisticTest, ASecondRequestWhileOpenRaisesTheOpenWindow) {
  TTotalCollectionRec first;
  first.DownSize = 100;
  TTotalCollectionRec second;
  second.DownSize = 200;
  bool secondResult = true;
  int open = 0;
  QString shown;
  mttest::WhenModalOpen<TTorrStatistic>([&](TTorrStatistic* form) {
    secondResult = ShowTorrStatistic(nullptr, second);  // returns at once
    open = mttest::CountTopLevel<TTorrStatistic>();
    shown = mttest::ChildNamed<QTableWidget>(*form, "StringGrid1")->item(0, 1)->text();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
  });
  // True because the lambda closes the form with OK.
  EXPECT_TRUE(ShowTorrStatistic(nullptr, first));
  EXPECT_FALSE(secondResult);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(shown, QStringLiteral("100 b"));
}

}  // namespace
