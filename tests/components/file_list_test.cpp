// The list of file rows shared by the add dialog and the files panel: a long name is
// shortened in its middle between whole letters with its size kept in view, a direction mark
// in a name stays inside the name, rows stack in index order, a tick is reported with the
// row's index, and the wheel scrolls as the list's look says.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QWheelEvent>

#include "components/FMX_FileList.h"
#include "components/FMX_PlainText.h"

namespace {

const QString kTail = QStringLiteral(" (1,50 Gb)");

struct NameCase {
  const char* name;
  QString text;
};

// 200 letters or more each, so every one is shortened in a row 300 pixels wide.
const NameCase kNames[] = {
    {"Cyrillic", QStringLiteral("Сериал/") + QString(200, QChar(0x0444)) + QStringLiteral("_конец.mkv")},
    // Letters outside the basic plane take two UTF-16 units each.
    {"SurrogatePairs", QString::fromUtf8("Музыка/") +
                           QString::fromUtf8("\U0001F3B5\U0001D11E").repeated(100) + QStringLiteral(".flac")},
    // Letters written as a base letter and a combining accent, as macOS stores names.
    {"CombiningAccents", QStringLiteral("Cafe\u0301/") + QStringLiteral("e\u0301o\u0308").repeated(100)},
    {"RightToLeft",
     QStringLiteral("Фильмы/") + QStringLiteral("שיר ארוך מאוד ").repeated(20) + QStringLiteral(".mp3")},
    {"Ampersands", QStringLiteral("Tom & Jerry/") + QStringLiteral("a&b ").repeated(60)},
};

class ShortenedName : public ::testing::TestWithParam<NameCase> {};

bool IsLetterBoundary(const QString& aText, qsizetype aAt) {
  QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, aText);
  letters.setPosition(aAt);
  return letters.isAtBoundary();
}

TEST_P(ShortenedName, KeepsTheTailAndCutsBetweenWholeLetters) {
  const QString name = GetParam().text;
  TFileRow row(name, kTail, nullptr);
  row.resize(300, 26);

  EXPECT_EQ(row.text(), NoMnemonic(name + kTail));
  EXPECT_EQ(row.Caption(), name + kTail);
  EXPECT_EQ(row.toolTip(), PlainToolTip(name + kTail));

  const QString shown = row.ShownText();
  ASSERT_TRUE(shown.endsWith(kTail)) << shown.toStdString();
  const QString shownName = shown.chopped(kTail.size());
  const qsizetype dots = shownName.indexOf(QChar(0x2026));
  ASSERT_GT(dots, 0) << shown.toStdString();
  const QString head = shownName.left(dots);
  const QString tail = shownName.mid(dots + 1);
  EXPECT_TRUE(name.startsWith(head)) << shown.toStdString();
  EXPECT_TRUE(name.endsWith(tail)) << shown.toStdString();
  EXPECT_FALSE(tail.isEmpty()) << shown.toStdString();
  EXPECT_TRUE(IsLetterBoundary(name, head.size())) << "head cut inside a letter: " << shown.toStdString();
  EXPECT_TRUE(IsLetterBoundary(name, name.size() - tail.size()))
      << "tail cut inside a letter: " << shown.toStdString();

  QStyleOptionButton opt;
  opt.initFrom(&row);
  const int room = row.style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, &row).width();
  EXPECT_LE(QFontMetrics(row.font()).horizontalAdvance(shown), room) << shown.toStdString();

  // Wide enough, the whole caption shows.
  row.resize(QFontMetrics(row.font()).horizontalAdvance(name + kTail) + 100, 26);
  EXPECT_EQ(row.ShownText(), name + kTail);
}

INSTANTIATE_TEST_SUITE_P(Names, ShortenedName, ::testing::ValuesIn(kNames),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

// A name that ends in a right-to-left override ("abc.exe" then shows as "exe.cba") must not
// turn the size text round: the row looks just like one named "exe.cba".
TEST(FileRow, ADirectionMarkInTheNameLeavesTheSizeInPlace) {
  TFileRow hostile(QStringLiteral("\u202Eabc.exe"), kTail, nullptr);
  TFileRow plain(QStringLiteral("exe.cba"), kTail, nullptr);
  hostile.resize(300, 26);
  plain.resize(300, 26);
  EXPECT_EQ(hostile.grab().toImage(), plain.grab().toImage());
}

TFileList::TLook Look(int aWheelStep) {
  return TFileList::TLook{22, 20, aWheelStep, 15};
}

TEST(FileList, RowsStackInIndexOrderAndReportTicksByIndex) {
  TFileList list(Look(0), nullptr);
  list.resize(300, 200);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QSignalSpy toggled(&list, &TFileList::RowToggled);

  list.AddRow(0, QStringLiteral("a"), kTail, true);
  list.AddRow(1, QStringLiteral("c"), kTail, false);
  list.AddRow(1, QStringLiteral("b"), kTail, true);  // moves "c" down
  list.AddRow(9, QStringLiteral("d"), kTail, true);  // past the end: appended
  EXPECT_EQ(toggled.count(), 0) << "filling the list reports no tick";

  ASSERT_EQ(list.RowCount(), 4);
  const QString order[] = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                           QStringLiteral("d")};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list.Row(i)->Caption(), order[i] + kTail);
    EXPECT_EQ(list.Row(i)->geometry(), QRect(0, 22 * i, list.viewport()->width(), 22)) << i;
  }
  EXPECT_FALSE(list.Row(2)->isChecked());
  EXPECT_EQ(list.CheckedCount(), 3);
  EXPECT_EQ(list.Content()->height(), 4 * 22);
  EXPECT_THROW(list.Row(4), std::out_of_range);

  QTest::mouseClick(list.Row(2), Qt::LeftButton, {}, QPoint(8, 11));
  QTest::mouseClick(list.Row(0), Qt::LeftButton, {}, QPoint(8, 11));
  ASSERT_EQ(toggled.count(), 2);
  EXPECT_EQ(toggled[0], (QList<QVariant>{2, true}));
  EXPECT_EQ(toggled[1], (QList<QVariant>{0, false}));

  list.Clear();
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.Content()->height(), 0);
}

TEST(FileList, RowsFollowTheWidthAndTheScrollBarHasTheLooksWidth) {
  TFileList list(Look(0), nullptr);
  list.resize(300, 100);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  list.AddRow(0, QStringLiteral("a"), kTail, true);
  EXPECT_FALSE(list.verticalScrollBar()->isVisible());
  EXPECT_EQ(list.Row(0)->width(), 300);

  for (int i = 1; i < 10; ++i) list.AddRow(i, QStringLiteral("f%1").arg(i), kTail, true);
  QApplication::processEvents();
  EXPECT_TRUE(list.verticalScrollBar()->isVisible());
  EXPECT_EQ(list.verticalScrollBar()->width(), 15);
  EXPECT_EQ(list.Row(9)->width(), 300 - 15);
  EXPECT_EQ(list.verticalScrollBar()->maximum() + list.verticalScrollBar()->pageStep(), 10 * 22);

  list.resize(400, 100);
  QApplication::processEvents();
  EXPECT_EQ(list.Row(0)->width(), 400 - 15);
  EXPECT_EQ(list.Content()->width(), 400 - 15);
}

struct WheelCase {
  const char* name;
  int wheelStep;
  int expectedPerNotch;  // -1: the system's lines times the arrow step
};

class FileListWheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(FileListWheel, ANotchOverTheRowsScrollsTheLooksStep) {
  TFileList list(Look(GetParam().wheelStep), nullptr);
  list.resize(300, 100);
  for (int i = 0; i < 40; ++i) list.AddRow(i, QStringLiteral("f%1").arg(i), kTail, true);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  EXPECT_EQ(list.verticalScrollBar()->singleStep(), 20);

  const QPointF at(20, 20);
  QWheelEvent down(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(list.viewport(), &down);
  const int expected =
      GetParam().expectedPerNotch >= 0 ? GetParam().expectedPerNotch : QApplication::wheelScrollLines() * 20;
  EXPECT_EQ(list.verticalScrollBar()->value(), expected);

  list.Clear();
  EXPECT_EQ(list.verticalScrollBar()->value(), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, FileListWheel,
                         ::testing::Values(WheelCase{"OwnStep", 120, 120}, WheelCase{"SystemLines", 0, -1}),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

}  // namespace
