// Where the keyboard is when a window opens, on the offscreen platform with real key events:
// every window starts on its default answer (never on its caption's buttons, never on a
// deleting answer), shows the ring when a key opened it and none when a click did, and keeps
// its caption buttons after its content in the Tab order. Also the keys that end the program
// and that leave a files panel, and the add dialog's keyboard after a window of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "components/FMX_Keyboard.h"
#include "support/MainWindowFixture.h"
#include "support/ModalDriver.h"
#include "ui/TDialogPrompt.h"
#include "ui/UFilesPanel.h"
#include "ui/dlg_AddTorrent.h"
#include "ui/dlg_TorrMessage.h"

using namespace mttest;

namespace {

struct WindowFocus : MainWindowFixture {
  FakeRimeflow fake;
  TDialogPrompt dialogs;  // questions are the program's own windows here

  void SetUp() override {
    MainWindowFixture::SetUp();
    UseTextTorrents(fake);
    SetPrompt(&dialogs);
  }

  void OpenWith(int aCount) {
    qint64 date = DateTimeToAddDate(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    for (int i = 0; i < aCount; ++i) {
      const std::vector<FakeFile> files{{2048, QStringLiteral("a%1.bin").arg(i), 1, 100},
                                        {2048, QStringLiteral("b%1.bin").arg(i), 1, 100}};
      TStoredRow row;
      row.addDate = date;
      date += 1 << 16;
      row.torrentFile = FakeTorrentText(QStringLiteral("Т%1").arg(i), files);
      row.destPath = MakeTempDir(QStringLiteral("dl"));
      row.files.emplace_back(0, true);
      row.files.emplace_back(1, true);
      InsertStoredRow(*TorrentData, row);
    }
    Open(fake.table());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  // The window that is active once one other than the main window is.
  QWidget* NewActiveWindow() {
    QWidget* active = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          active = QApplication::activeWindow();
          return active && active != window.get() && active->isVisible();
        },
        5000);
    return active && active != window.get() ? active : nullptr;
  }
};

// Every widget that gets the focus, in order, while it is installed on the application.
class TFocusProbe final : public QObject {
 public:
  std::vector<QWidget*> focused;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::FocusIn && aWatched->isWidgetType())
      focused.push_back(static_cast<QWidget*>(aWatched));
    return false;
  }
};

bool OnCaption(const QWidget* aWidget) {
  return aWidget->objectName() == QLatin1String("btn_Close") ||
         aWidget->objectName() == QLatin1String("btn_Minimize");
}

QString NameOf(QWidget* aWidget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(aWidget);
  return iface ? iface->text(QAccessible::Name) : QString();
}

struct TStartCase {
  const char* name;
  bool byKey;  // opened after a key press (else after a click)
  std::function<void(WindowFocus&)> open;
  QString start;  // the accessible name of the control it starts on; empty: the first of its content
};

class StartFocus : public WindowFocus, public ::testing::WithParamInterface<TStartCase> {};

// What a window starts on, checked once it is the active one (from a timer: some windows
// are asked with a loop of their own).
void CheckStart(const TStartCase& c, QWidget* aOpened) {
  QWidget* start = QApplication::focusWidget();
  ASSERT_NE(start, nullptr);
  ASSERT_EQ(start->window(), aOpened);
  EXPECT_FALSE(OnCaption(start)) << start->objectName().toStdString();
  if (!c.start.isEmpty()) {
    EXPECT_EQ(NameOf(start), c.start);
  }
  EXPECT_EQ(TKeyboardFocus::Shown(start), c.byKey) << "the ring shows when a key opened the window";

  // Tab goes round the content and then the caption buttons, which stand together, followed
  // by the first control of the content.
  std::vector<QWidget*> cycle{start};
  for (int i = 0; i < 30; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (QApplication::focusWidget() == start) break;
    cycle.push_back(QApplication::focusWidget());
  }
  ASSERT_EQ(QApplication::focusWidget(), start) << "Tab goes round";
  const auto first = std::find_if(cycle.begin(), cycle.end(), OnCaption);
  ASSERT_NE(first, cycle.end()) << "the caption's close button is in the Tab order";
  auto after = std::find_if_not(first, cycle.end(), OnCaption);
  const auto together = std::count_if(first, after, OnCaption);
  if (after == cycle.end()) after = cycle.begin();
  EXPECT_EQ(std::count_if(cycle.begin(), cycle.end(), OnCaption), together)
      << "the caption buttons stand together";
  // The one after them is the content's first: no other content control lies above it.
  QWidget* head = *after;
  for (QWidget* w : cycle) {
    if (OnCaption(w)) continue;
    EXPECT_GE(w->mapTo(aOpened, QPoint(0, 0)).y(), head->mapTo(aOpened, QPoint(0, 0)).y() - 2)
        << w->objectName().toStdString() << " before " << head->objectName().toStdString();
  }
}

TEST_P(StartFocus, AWindowStartsOnItsDefaultAnswerWithItsCaptionButtonsLast) {
  const TStartCase& c = GetParam();
  OpenWith(1);
  if (c.byKey)
    QTest::keyClick(window.get(), Qt::Key_Shift);
  else
    QTest::mouseClick(Named<QWidget>("PMain"), Qt::LeftButton, {}, QPoint(600, 30));
  bool checked = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* active = QApplication::activeWindow();
    if (checked || !active || active == window.get() || !active->isVisible()) return;
    poll.stop();
    QApplication::processEvents();
    CheckStart(c, active);
    checked = true;
    active->close();
  });
  poll.start(10);
  QTimer::singleShot(0, [&] { c.open(*this); });
  ASSERT_TRUE(QTest::qWaitFor([&checked] { return checked; }, 10000));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, StartFocus,
    ::testing::Values(TStartCase{"MessageByKey", true,
                                 [](WindowFocus&) {
                                   OpenTorrMessage(TMessageKind::Error, QStringLiteral("Ошибка"),
                                                   QStringLiteral("Текст"), [](bool) {});
                                 },
                                 QStringLiteral("OK")},
                      TStartCase{"DeleteQuestionByKey", true,
                                 [](WindowFocus& f) {
                                   TKeyboardFocus::FocusByKeyboard(&f.List());
                                   QTest::keyClick(&f.List(), Qt::Key_Delete);
                                 },
                                 QStringLiteral("Ничего не удалять")},
                      TStartCase{"StatisticsByKey", true,
                                 [](WindowFocus& f) { f.Named<QAction>("miDownloadsInfo")->trigger(); },
                                 QStringLiteral("OK")},
                      TStartCase{"StatisticsByClick", false,
                                 [](WindowFocus& f) { f.Named<QAction>("miDownloadsInfo")->trigger(); },
                                 QStringLiteral("OK")},
                      TStartCase{"SettingsByKey", true,
                                 [](WindowFocus& f) { f.Named<QAction>("miSettings")->trigger(); },
                                 QStringLiteral("Сохранить")},
                      TStartCase{"AboutByKey", true,
                                 [](WindowFocus& f) { f.Named<QAction>("miAbout")->trigger(); }, QString()},
                      TStartCase{"AddDialogByKey", true,
                                 [](WindowFocus& f) {
                                   auto* add = new TFAddTorrent(f.window.get());
                                   add->setAttribute(Qt::WA_DeleteOnClose);
                                   add->ShowModalAsync({});
                                 },
                                 QStringLiteral("Принять")}),
    [](const auto& aInfo) { return std::string(aInfo.param.name); });

// Return in a message opened by a key answers it.
TEST_F(WindowFocus, ReturnInAMessageAnswersIt) {
  OpenWith(0);
  QTest::keyClick(window.get(), Qt::Key_Shift);
  std::optional<bool> answer;
  OpenTorrMessage(TMessageKind::Warning, QStringLiteral("Вопрос"), QStringLiteral("Текст"),
                  [&answer](bool aOk) { answer = aOk; });
  QWidget* opened = NewActiveWindow();
  ASSERT_NE(opened, nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&answer] { return answer.has_value(); }, 5000));
  EXPECT_TRUE(*answer);
}

// Ctrl+Q ends the program as "Закрыть" does, and the menu shows the key.
TEST_F(WindowFocus, CtrlQEndsTheProgramAndTheMenuShowsIt) {
  OpenWith(1);
  QAction* close = Named<QAction>("miClose");
  EXPECT_EQ(close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_TRUE(Named<QMenu>("pmMain")->actions().contains(close));
  EXPECT_EQ(close->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Ctrl+Q"));
  bool ended = false;
  QObject::connect(close, &QAction::triggered, [&ended] { ended = true; });
  QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(ended);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 10000));
}

// Escape in a files panel goes straight to the torrent list; Home and End stay in the panel.
TEST_F(WindowFocus, KeysInAFilesPanelActInThatPanel) {
  OpenWith(3);
  TKeyboardFocus::FocusByKeyboard(&List());
  QTest::keyClick(&List(), Qt::Key_Down);  // "Т1"
  const int current = List().CurrentIndex();
  QTest::keyClick(&List(), Qt::Key_Return);
  TFilesPanel* files = List().CurrentPanel()->FilesPanel();
  ASSERT_TRUE(files->isVisible());
  ASSERT_TRUE(files->isAncestorOf(QApplication::focusWidget()));
  for (Qt::Key key : {Qt::Key_Home, Qt::Key_Home, Qt::Key_Up, Qt::Key_End, Qt::Key_End, Qt::Key_Down,
                      Qt::Key_PageUp, Qt::Key_PageDown}) {
    QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_EQ(List().CurrentIndex(), current) << QKeySequence(key).toString().toStdString();
    EXPECT_TRUE(files->isAncestorOf(QApplication::focusWidget()))
        << QKeySequence(key).toString().toStdString();
  }
  TFocusProbe probe;
  qApp->installEventFilter(&probe);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  qApp->removeEventFilter(&probe);
  EXPECT_FALSE(files->isVisible());
  EXPECT_EQ(probe.focused, std::vector<QWidget*>{&List()}) << "straight to the list";
  EXPECT_EQ(List().CurrentIndex(), current);
  EXPECT_TRUE(List().CurrentPanel()->KeyboardRing());
}

// After "Удалить только торрент" by keyboard the list has the keyboard, and the new current
// torrent shows the ring at once.
TEST_F(WindowFocus, AfterADeletionByKeyboardTheListKeepsTheKeyboardAndTheRing) {
  OpenWith(3);
  TKeyboardFocus::FocusByKeyboard(&List());
  QTest::keyClick(&List(), Qt::Key_Down);
  const QString next = List().TrackersTopFirst()[2]->Name();
  QTest::keyClick(&List(), Qt::Key_Delete);
  QWidget* question = NewActiveWindow();
  ASSERT_NE(question, nullptr);
  QPushButton* torrentOnly = nullptr;
  for (QPushButton* b : question->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Удалить только торрент")) torrentOnly = b;
  ASSERT_NE(torrentOnly, nullptr);
  TKeyboardFocus::FocusByKeyboard(torrentOnly);
  QTest::keyClick(torrentOnly, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([this] { return List().PanelsCount() == 2 && !window->CommandBusy(); }, 10000));
  // The window system gives the activation back (the offscreen platform leaves it to us).
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), &List());
  EXPECT_EQ(List().Item(List().CurrentIndex()).tracker->Name(), next);
  ASSERT_NE(List().CurrentPanel(), nullptr);
  EXPECT_TRUE(List().CurrentPanel()->KeyboardRing());
}

// The add dialog takes the keyboard back when a window it opened goes, even where the
// window system left the activation elsewhere.
TEST_F(WindowFocus, TheAddDialogTakesTheKeyboardBackAfterAWindowOfItsOwn) {
  OpenWith(0);
  auto* add = new TFAddTorrent(window.get());
  add->setAttribute(Qt::WA_DeleteOnClose);
  add->ShowModalAsync({});
  ASSERT_TRUE(QTest::qWaitFor([add] { return QApplication::activeWindow() == add; }, 5000));
  auto* chooser = new QWidget(add, Qt::Dialog);
  chooser->resize(200, 100);
  chooser->setWindowModality(Qt::ApplicationModal);
  chooser->show();
  chooser->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([chooser] { return QApplication::activeWindow() == chooser; }, 5000));
  chooser->hide();
  QApplication::setActiveWindow(nullptr);  // as when Qt does not take the dialog for active
  ASSERT_TRUE(QTest::qWaitFor([add] { return QApplication::activeWindow() == add; }, 5000));
  QWidget* before = QApplication::focusWidget();
  ASSERT_NE(before, nullptr);
  QTest::keyClick(before, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), before) << "Tab acts in the dialog";
  delete chooser;
  add->close();
}

}  // namespace
