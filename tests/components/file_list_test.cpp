// The list of file rows shared by the add dialog and the files panel: a long name is
// shortened in its middle between whole letters with its size kept in view, a direction mark
// in a name stays inside the name, rows stack in index order, a tick is reported with the
// row's index, and the wheel scrolls as the list's look says.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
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

// One row of a list 300 pixels wide (no scroll bar: one row fits).
struct OneRow {
  explicit OneRow(const QString& aName) : list(TFileList::TLook{26, 20, 0, 15}, nullptr) {
    list.resize(300, 100);
    list.AddRow(0, aName, kTail, true);
    list.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  TFileList list;
};

TEST_P(ShortenedName, KeepsTheTailAndCutsBetweenWholeLetters) {
  const QString name = GetParam().text;
  OneRow one(name);
  const TFileRow row = one.list.Row(0);
  ASSERT_EQ(row.Rect().width(), 300);

  EXPECT_EQ(row.Caption(), name + kTail);
  EXPECT_EQ(row.Name(), name);
  EXPECT_EQ(row.ToolTip(), PlainToolTip(name + kTail));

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

  QCheckBox* box = one.list.RowPrototype();
  QStyleOptionButton opt;
  opt.initFrom(box);
  opt.rect = row.Rect();
  const int room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box).width();
  EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(shown), room) << shown.toStdString();

  // Wide enough, the whole caption shows.
  one.list.resize(QFontMetrics(box->font()).horizontalAdvance(name + kTail) + 100, 100);
  EXPECT_EQ(row.ShownText(), name + kTail);
}

INSTANTIATE_TEST_SUITE_P(Names, ShortenedName, ::testing::ValuesIn(kNames),
                         [](const auto& aInfo) { return std::string(aInfo.param.name); });

// A name that ends in a right-to-left override ("abc.exe" then shows as "exe.cba") must not
// turn the size text round: the row looks just like one named "exe.cba".
TEST(FileRow, ADirectionMarkInTheNameLeavesTheSizeInPlace) {
  OneRow hostile(QStringLiteral("\u202Eabc.exe"));
  OneRow plain(QStringLiteral("exe.cba"));
  EXPECT_EQ(hostile.list.grab().toImage(), plain.list.grab().toImage());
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
    EXPECT_EQ(list.Row(i).Caption(), order[i] + kTail);
    EXPECT_EQ(list.Row(i).Rect(), QRect(0, 22 * i, list.viewport()->width(), 22)) << i;
  }
  EXPECT_FALSE(list.Row(2).IsChecked());
  EXPECT_EQ(list.CheckedCount(), 3);
  EXPECT_EQ(list.ContentHeight(), 4 * 22);
  EXPECT_THROW(list.Row(4), std::out_of_range);
  EXPECT_THROW(list.Row(-1), std::out_of_range);

  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.Row(2).Rect().topLeft() + QPoint(8, 11));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.Row(0).Rect().topLeft() + QPoint(8, 11));
  ASSERT_EQ(toggled.count(), 2);
  EXPECT_EQ(toggled[0], (QList<QVariant>{2, true}));
  EXPECT_EQ(toggled[1], (QList<QVariant>{0, false}));

  list.Clear();
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.ContentHeight(), 0);
  EXPECT_EQ(list.CheckedCount(), 0);
}

TEST(FileList, RowsFollowTheWidthAndTheScrollBarHasTheLooksWidth) {
  TFileList list(Look(0), nullptr);
  list.resize(300, 100);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  list.AddRow(0, QStringLiteral("a"), kTail, true);
  EXPECT_FALSE(list.verticalScrollBar()->isVisible());
  EXPECT_EQ(list.Row(0).Rect().width(), 300);

  for (int i = 1; i < 10; ++i) list.AddRow(i, QStringLiteral("f%1").arg(i), kTail, true);
  QApplication::processEvents();
  EXPECT_TRUE(list.verticalScrollBar()->isVisible());
  EXPECT_EQ(list.verticalScrollBar()->width(), 15);
  EXPECT_EQ(list.Row(9).Rect().width(), 300 - 15);
  EXPECT_EQ(list.verticalScrollBar()->maximum() + list.verticalScrollBar()->pageStep(), 10 * 22);

  list.resize(400, 100);
  QApplication::processEvents();
  EXPECT_EQ(list.Row(0).Rect().width(), 400 - 15);
  EXPECT_EQ(list.viewport()->width(), 400 - 15);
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

// Each row is a checkable item of an accessible list: its name is the file's name, its
// description the size, its state the tick; a screen reader sees every row of a long list
// though only the rows in view are drawn.
TEST(FileList, RowsAreAccessibleCheckableItemsWithNameAndSize) {
  TFileList list(Look(0), nullptr);
  list.setAccessibleName(QStringLiteral("Файлы для закачки"));
  list.resize(300, 100);
  std::vector<TFileEntry> rows;
  for (int i = 0; i < 1000; ++i)
    rows.push_back(
        {QStringLiteral("Папка/файл & <b>%1</b>.bin").arg(i), QStringLiteral(" (%1 КБ)").arg(i), i % 3 != 0});
  list.SetRows(std::move(rows));
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(&list);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->role(), QAccessible::List);
  EXPECT_EQ(view->text(QAccessible::Name), QStringLiteral("Файлы для закачки"));
  ASSERT_NE(view->tableInterface(), nullptr);
  EXPECT_EQ(view->tableInterface()->rowCount(), 1000);

  struct Expected {
    int row;
    bool checked;
  };
  for (const Expected e :
       {Expected{0, false}, Expected{1, true}, Expected{998, true}, Expected{999, false}}) {
    QAccessibleInterface* cell = view->tableInterface()->cellAt(e.row, 0);
    ASSERT_NE(cell, nullptr) << e.row;
    EXPECT_EQ(cell->role(), QAccessible::ListItem) << e.row;
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("Папка/файл & <b>%1</b>.bin").arg(e.row));
    // A row without its tick says so: not every reader tells the state.
    EXPECT_EQ(cell->text(QAccessible::Description),
              QStringLiteral("%1 КБ").arg(e.row) + (e.checked ? QString() : QStringLiteral(", не выбран")));
    EXPECT_TRUE(cell->state().checkable) << e.row;
    EXPECT_EQ(bool(cell->state().checked), e.checked) << e.row;
  }

  // A tick changed by the user reads back through the same item.
  list.ScrollToRow(999);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.Row(999).Rect().topLeft() + QPoint(8, 11));
  EXPECT_TRUE(list.IsChecked(999));
  EXPECT_TRUE(view->tableInterface()->cellAt(999, 0)->state().checked);
}

// Space ticks and unticks the current row, the arrows move it; a press of any other key is
// left to the window (Escape closes a dialog).
TEST(FileList, SpaceTogglesTheCurrentRowAndTheArrowsMove) {
  QWidget window;
  TFileList list(Look(0), &window);
  list.resize(300, 100);
  for (int i = 0; i < 10; ++i) list.AddRow(i, QStringLiteral("f%1").arg(i), kTail, true);
  QSignalSpy toggled(&list, &TFileList::RowToggled);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  list.setFocus(Qt::TabFocusReason);

  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_FALSE(list.IsChecked(0));
  QTest::keyClick(&list, Qt::Key_Down);
  QTest::keyClick(&list, Qt::Key_Down);
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_FALSE(list.IsChecked(2));
  QTest::keyClick(&list, Qt::Key_Up);
  QTest::keyClick(&list, Qt::Key_Space);
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_TRUE(list.IsChecked(1));
  QTest::keyClick(&list, Qt::Key_End);
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_FALSE(list.IsChecked(9));
  EXPECT_GT(list.verticalScrollBar()->value(), 0) << "the current row is scrolled into view";
  EXPECT_EQ(list.CheckedCount(), 7);
  ASSERT_EQ(toggled.count(), 5);
  EXPECT_EQ(toggled[0], (QList<QVariant>{0, false}));
  EXPECT_EQ(toggled[1], (QList<QVariant>{2, false}));
  EXPECT_EQ(toggled[4], (QList<QVariant>{9, false}));

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&list, &escape);
  EXPECT_FALSE(escape.isAccepted());
}

// A click on a row's box or caption ticks it; a click on the empty part of the row right of
// the caption does not, as with a check box.
TEST(FileList, OnlyAClickOnTheBoxOrCaptionToggles) {
  TFileList list(Look(0), nullptr);
  list.resize(400, 100);
  list.AddRow(0, QStringLiteral("a"), kTail, true);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const QRect row = list.Row(0).Rect();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(row.right() - 5, row.center().y()));
  EXPECT_TRUE(list.IsChecked(0));
  const int captionX =
      8 + QFontMetrics(list.RowPrototype()->font()).horizontalAdvance(QStringLiteral("a")) + 20;
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(captionX, row.center().y()));
  EXPECT_FALSE(list.IsChecked(0));
  QTest::mouseClick(list.viewport(), Qt::RightButton, {}, QPoint(8, row.center().y()));
  EXPECT_FALSE(list.IsChecked(0));
}

// A row filled without a tail gets it from the list's tail format, made from its sizes, in
// every place the tail shows: the caption, the tool tip, the accessible description.
TEST(FileList, ARowWithoutATailTakesItFromTheTailFormat) {
  TFileList list(Look(0), nullptr);
  list.resize(300, 100);
  list.Model()->SetTailFormat(
      [](const TFileEntry& aRow) { return QStringLiteral(" (%1/%2)").arg(aRow.Done).arg(aRow.Size); });
  list.SetRows({TFileEntry{QStringLiteral("a.bin"), QString(), true, 300, 100},
                TFileEntry{QStringLiteral("b.bin"), kTail, false, 7, 7}});
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  EXPECT_EQ(list.Row(0).Caption(), QStringLiteral("a.bin (100/300)"));
  EXPECT_EQ(list.Row(0).ShownText(), QStringLiteral("a.bin (100/300)"));
  EXPECT_EQ(list.Row(0).ToolTip(), PlainToolTip(QStringLiteral("a.bin (100/300)")));
  EXPECT_EQ(list.Model()->data(list.Model()->index(0), Qt::AccessibleDescriptionRole).toString(),
            QStringLiteral("100/300"));
  EXPECT_EQ(list.Row(1).Caption(), QStringLiteral("b.bin") + kTail);  // a tail given is kept
  EXPECT_EQ(list.CheckedCount(), 1);
}

// A list of 100,000 files makes no widget per row and shows its last row where it belongs.
TEST(FileList, AHundredThousandRowsMakeNoWidgetPerRow) {
  TFileList list(Look(0), nullptr);
  list.resize(300, 100);
  const int before = static_cast<int>(list.findChildren<QWidget*>().size());
  std::vector<TFileEntry> rows(100000, TFileEntry{QStringLiteral("f"), kTail, true});
  rows.back().Name = QStringLiteral("last");
  list.SetRows(std::move(rows));
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  EXPECT_EQ(static_cast<int>(list.findChildren<QWidget*>().size()), before);
  EXPECT_EQ(list.verticalScrollBar()->maximum() + list.verticalScrollBar()->pageStep(), 100000 * 22);
  list.ScrollToRow(99999);
  EXPECT_EQ(list.Row(99999).Rect().bottom(), list.viewport()->height() - 1);
  EXPECT_EQ(list.indexAt(list.Row(99999).Rect().center()).row(), 99999);
  EXPECT_EQ(list.Row(99999).Caption(), QStringLiteral("last") + kTail);
}

}  // namespace
