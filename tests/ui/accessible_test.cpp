// What a screen reader reads of the program, through Qt's accessibility interface on the
// offscreen platform: the main window and its controls by role and Russian name, the torrent
// list as one list of all its torrents (in view or not) with their states, the dialogs'
// fields and buttons, and messages without their wrapping marks.
#include <gtest/gtest.h>

#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "common/u_Utils.h"
#include "support/ChildNamed.h"
#include "support/MainWindowFixture.h"
#include "support/ModalDriver.h"
#include "ui/USettings.h"
#include "ui/dlg_AddTorrent.h"
#include "ui/dlg_TorrMessage.h"

using namespace mttest;

namespace {

const std::vector<FakeFile> kOneFile{{1000, QStringLiteral("data.bin"), 1, 0}};

// Torrents are served by fake through UseTextTorrents before any test stores rows. Rows go into
// the database before Open, so the window loads them as existing torrents.
struct Accessible : MainWindowFixture {
  FakeRimeflow fake;

  void SetUp() override {
    MainWindowFixture::SetUp();
    UseTextTorrents(fake);
  }

  // Stored torrents, the first oldest; a name with "!" is stored paused.
  void Store(const std::vector<std::pair<QString, std::vector<FakeFile>>>& aRows, bool aPaused = false) {
    // Each stored row is dated 65536 (1 << 16) units after the previous one, so the order by add
    // date matches the order of aRows.
    qint64 date = DateTimeToAddDate(QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    for (const auto& [name, files] : aRows) {
      TStoredRow row;
      row.addDate = date;
      date += 1 << 16;
      row.paused = aPaused;
      row.torrentFile = FakeTorrentText(name, files);
      row.destPath = MakeTempDir(QStringLiteral("dl"));
      // Every file index from 0 to n-1 is stored with the flag true, so no file starts unselected.
      for (int i = 0; i < static_cast<int>(files.size()); ++i) row.files.emplace_back(i, true);
      InsertStoredRow(*TorrentData, row);
    }
  }

  // Searches the fake's torrents by name. When none matches it throws, which fails the test
  // instead of handing back a bad reference. Callers hold fake.lock() while they change the
  // result.
  FakeTorrent& Engine(const QString& aName) {
    for (auto& [id, t] : fake.torrents)
      if (t.name == aName) return t;
    throw std::runtime_error("no such torrent");
  }
};

// Returns null when Qt has no interface for the object, which every caller asserts against before
// using it.
QAccessibleInterface* Of(QObject* aObject) {
  return QAccessible::queryAccessibleInterface(aObject);
}

// control fetches the object from the window only when the case is checked. A null name means the
// window's caption text is expected instead of a fixed string.
struct TControlCase {
  const char* what;
  std::function<QObject*(TFMain&)> control;
  QAccessible::Role role;
  QString name;
};

// The first torrent must reach downloading before names are read, because the pause button's name
// follows the torrent's state.
TEST_F(Accessible, TheMainWindowAndItsControlsHaveRolesAndRussianNames) {
  Store({{QStringLiteral("Идёт"), {{2048, QStringLiteral("f.bin"), 1, 100}}}});
  Open(fake.table());
  {
    auto lock = fake.lock();
    // seeds is changed under the fake's lock, the same guard the other tests use when they change
    // engine values.
    Engine(QStringLiteral("Идёт")).seeds = 1;
  }
  TTorrentPanel* panel = List().GetTorrentPanel(0);
  ASSERT_TRUE(
      QTest::qWaitFor([panel] { return panel->DownloadStatus() == TDownloadStatus::dsDownloading; }, 10000));
  // Each lambda looks the first panel up again from the window passed in, so it does not depend on
  // the panel pointer captured above.
  auto panelOf = [](TFMain& w) { return w.PanelList()->GetTorrentPanel(0); };
  const std::vector<TControlCase> cases{
      {"window", [](TFMain& w) { return &w; }, QAccessible::Window, QString()},
      {"gear", [](TFMain& w) { return ChildNamed<QPushButton>(w, "btn_Settings"); }, QAccessible::Button,
       QStringLiteral("Главное меню")},
      {"close", [](TFMain& w) { return mttest::ChildNamed<QPushButton>(w, "btn_Close"); },
       QAccessible::Button, QStringLiteral("Закрыть")},
      {"minimise", [](TFMain& w) { return mttest::ChildNamed<QPushButton>(w, "btn_Minimize"); },
       QAccessible::Button, QStringLiteral("Свернуть")},
      {"add", [](TFMain& w) { return ChildNamed<QPushButton>(w, "BAddTorrent"); }, QAccessible::Button,
       QStringLiteral("Добавить файл")},
      {"delete all", [](TFMain& w) { return ChildNamed<QPushButton>(w, "BDeleteAll"); }, QAccessible::Button,
       QStringLiteral("Удалить все")},
      {"start all", [](TFMain& w) { return ChildNamed<QPushButton>(w, "BStartAll"); }, QAccessible::Button,
       QStringLiteral("Запустить все")},
      {"stop all", [](TFMain& w) { return ChildNamed<QPushButton>(w, "BStopAll"); }, QAccessible::Button,
       QStringLiteral("Остановить все")},
      {"list", [](TFMain& w) { return w.PanelList(); }, QAccessible::List,
       QStringLiteral("Список торрентов")},
      {"pause",
       [panelOf](TFMain& w) {
         return mttest::ChildNamed<QPushButton>(*panelOf(w), QStringLiteral("BStopResume"));
       },
       QAccessible::Button, QStringLiteral("Остановить")},
      {"delete",
       [panelOf](TFMain& w) {
         return mttest::ChildNamed<QPushButton>(*panelOf(w), QStringLiteral("BDelete"));
       },
       QAccessible::Button, QStringLiteral("Удалить")},
      {"files",
       [panelOf](TFMain& w) {
         return mttest::ChildNamed<QPushButton>(*panelOf(w), QStringLiteral("BFiles"));
       },
       QAccessible::Button, QStringLiteral("Список файлов")},
      {"folder",
       [panelOf](TFMain& w) {
         return mttest::ChildNamed<QPushButton>(*panelOf(w), QStringLiteral("BFolder"));
       },
       QAccessible::Button, QStringLiteral("Открыть папку")},
  };
  for (const TControlCase& c : cases) {
    QAccessibleInterface* iface = Of(c.control(*window));
    ASSERT_NE(iface, nullptr) << c.what;
    EXPECT_EQ(iface->role(), c.role) << c.what;
    // For the window case the expected name is its caption. The isEmpty check keeps a blank
    // caption from passing as a match.
    const QString name = c.name.isNull() ? window->CaptionText() : c.name;
    EXPECT_EQ(iface->text(QAccessible::Name), name) << c.what;
    EXPECT_FALSE(name.isEmpty()) << c.what;
  }
  // The pause button says what it does now.
  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*panel, QStringLiteral("BStopResume")), Qt::LeftButton);
  EXPECT_EQ(
      Of(mttest::ChildNamed<QPushButton>(*panel, QStringLiteral("BStopResume")))->text(QAccessible::Name),
      QStringLiteral("Запустить"));
}

// Every torrent is an item of the list, in view or not, named by the torrent and described
// by its state, its sizes, its percentage and, while it downloads, which speed is which.
TEST_F(Accessible, TheListReadsEveryTorrentWithItsState) {
  // Forty torrents are more than the window shows, as the ASSERT_LT below confirms, so the list
  // has to expose items that have no panel on screen.
  constexpr int kCount = 40;
  std::vector<std::pair<QString, std::vector<FakeFile>>> rows;
  for (int i = 0; i < kCount; ++i)
    rows.push_back(
        {QStringLiteral("Торрент %1").arg(i), {{4096, QStringLiteral("t%1.bin").arg(i), 1, 1024}}});
  Store(rows);
  Open(fake.table());
  {
    auto lock = fake.lock();
    for (auto& [id, t] : fake.torrents) {
      t.seeds = 1;
      // Every torrent gets one seed and fixed rates of 3000 down and 700 up, so each description
      // can be matched against FormatSpeed of the same numbers.
      t.downloadRate = 3000;
      t.uploadRate = 700;
    }
  }
  // The test waits for both the first and the last item to report downloading, one at each end of
  // the list, within 10 seconds.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        return List().Item(0).status == TDownloadStatus::dsDownloading &&
               List().Item(kCount - 1).status == TDownloadStatus::dsDownloading;
      },
      10000));
  // One more refresh must pass so that the rates and the panels on screen match the changed state
  // before anything is read.
  ASSERT_TRUE(NextRefresh());
  ASSERT_LT(static_cast<int>(List().PanelsOnScreen().size()), kCount) << "every torrent has a panel";

  QAccessibleInterface* list = Of(window->PanelList());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(list->childCount(), kCount);
  EXPECT_EQ(list->text(QAccessible::Description), QStringLiteral("Торрентов: %1").arg(kCount));
  // topFirst is the list's own top-to-bottom order. Row i of the accessible list must name
  // topFirst[i], and indexOfChild must map that item back to i.
  const std::vector<TTorrentTrackerPtr> topFirst = List().TrackersTopFirst();
  for (int row = 0; row < kCount; ++row) {
    QAccessibleInterface* item = list->child(row);
    ASSERT_NE(item, nullptr) << row;
    EXPECT_EQ(item->role(), QAccessible::ListItem);
    EXPECT_EQ(item->text(QAccessible::Name), topFirst[static_cast<size_t>(row)]->Name()) << row;
    EXPECT_EQ(item->parent(), list);
    EXPECT_EQ(list->indexOfChild(item), row);
    const QString said = item->text(QAccessible::Description);
    EXPECT_TRUE(said.startsWith(QStringLiteral("Загружается: "))) << said.toStdString();
    EXPECT_TRUE(said.contains(FormatSize(1024) + QStringLiteral(" из ") + FormatSize(4096)))
        << said.toStdString();
    // 1024 of 4096 bytes is 25 percent. The expected text uses the current locale with one
    // decimal, "25.0" or "25,0" depending on the locale, followed by %.
    EXPECT_TRUE(said.contains(QLocale().toString(25.0, 'f', 1) + QLatin1Char('%'))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("загрузка ") + FormatSpeed(3000))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("отдача ") + FormatSpeed(700))) << said.toStdString();
  }
  // With 40 rows the last one is out of view and flagged offscreen, while the first is in view.
  // Asking for child 40, one past the end, must return null.
  EXPECT_TRUE(list->child(kCount - 1)->state().offscreen);
  EXPECT_FALSE(list->child(0)->state().offscreen);
  EXPECT_EQ(list->child(kCount), nullptr);

  // A paused torrent says so; the list's count follows a deletion.
  List().Model().PauseAll();
  EXPECT_TRUE(
      list->child(3)->text(QAccessible::Description).startsWith(QStringLiteral("Ожидает загрузки: ")));
  // Deleting the top torrent leaves 39 children, and the former second torrent becomes row 0. The
  // interface therefore has to read the model anew instead of keeping old rows.
  ASSERT_TRUE(List().Model().DeleteTorrent(topFirst.front(), TTorrentDeleteMode::tdmTorrent));
  EXPECT_EQ(list->childCount(), kCount - 1);
  EXPECT_EQ(list->child(0)->text(QAccessible::Name), topFirst[1]->Name());
}

// A message keeps its break chances on screen, but a reader gets the path as written.
TEST_F(Accessible, AMessageExposesItsTextWithoutWrappingMarks) {
  // The path has no spaces. The label on screen holds zero-width spaces (U+200B) so it can wrap,
  // and the text uses \r\n between its lines.
  const QString path = QStringLiteral("/home/user/Загрузки/очень_длинное_имя_файла_без_пробелов.iso");
  const QString text = QStringLiteral("Не удалось открыть файл\r\n") + path;
  bool done = false;
  OpenTorrMessage(TMessageKind::Error, QStringLiteral("Открытие файла"), text,
                  [&done](bool) { done = true; });
  TTrMessageForm* form = nullptr;
  // The message opens with a callback and does not block, so the test polls up to 5 seconds for
  // the modal form.
  ASSERT_TRUE(QTest::qWaitFor([&form] { return (form = OpenModal<TTrMessageForm>()) != nullptr; }, 5000));
  EXPECT_TRUE(mttest::ChildNamed<QLabel>(*form, "L_1")->text().contains(QChar(0x200B)))
      << "the look keeps its break chances";
  QAccessibleInterface* window = Of(form);
  EXPECT_EQ(window->role(), QAccessible::Dialog);
  EXPECT_TRUE(window->text(QAccessible::Name).endsWith(QStringLiteral("Открытие файла")));
  // This is what a reader must get: the line break as a single \n and no zero-width spaces, both
  // in the dialog's description and in the label's name.
  const QString clean = QStringLiteral("Не удалось открыть файл\n") + path;
  EXPECT_EQ(window->text(QAccessible::Description), clean);
  EXPECT_EQ(Of(mttest::ChildNamed<QLabel>(*form, "L_1"))->text(QAccessible::Name), clean);
  EXPECT_EQ(Of(mttest::ChildNamed<QPushButton>(*form, "btn1"))->text(QAccessible::Name),
            QStringLiteral("OK"));
  // Escape closes the message. The test then waits for the callback, so the form has finished
  // before the test ends.
  QTest::keyClick(form, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, 5000));
}

TEST_F(Accessible, TheAddDialogAndTheSettingsNameTheirFields) {
  // The add dialog is shown without a modal loop so its children can be queried directly. Each
  // tuple holds a label for failure output, the object, its expected role and its expected name.
  TFAddTorrent add;
  add.show();
  const std::vector<std::tuple<const char*, QObject*, QAccessible::Role, QString>> cases{
      {"add dialog", &add, QAccessible::Dialog, QStringLiteral("Добавление торрента")},
      {"folder field", mttest::ChildNamed<QLineEdit>(add, "EFolder"), QAccessible::EditableText,
       QStringLiteral("Папка назначения")},
      {"browse", mttest::ChildNamed<QPushButton>(add, "BFolder"), QAccessible::Button,
       QStringLiteral("Выбрать папку назначения")},
      {"apply", mttest::ChildNamed<QPushButton>(add, "BApply"), QAccessible::Button,
       QStringLiteral("Принять")},
      {"close", mttest::ChildNamed<QPushButton>(add, "btn_Close"), QAccessible::Button,
       QStringLiteral("Закрыть")},
  };
  for (const auto& [what, object, role, name] : cases) {
    QAccessibleInterface* iface = Of(object);
    ASSERT_NE(iface, nullptr) << what;
    EXPECT_EQ(iface->role(), role) << what;
    EXPECT_EQ(iface->text(QAccessible::Name), name) << what;
  }
  TFSettings settings;
  settings.show();
  // The spin box must report the SpinBox role and carry the full sentence as its name.
  EXPECT_EQ(Of(mttest::ChildNamed<QSpinBox>(settings, "NumberBox1"))->role(), QAccessible::SpinBox);
  EXPECT_EQ(Of(mttest::ChildNamed<QSpinBox>(settings, "NumberBox1"))->text(QAccessible::Name),
            QStringLiteral("Максимальное количество одновременно загружаемых торрентов"));
  // The folder button's accessible name must not contain "...".
  EXPECT_FALSE(Of(mttest::ChildNamed<QPushButton>(settings, "BChooseFolder"))
                   ->text(QAccessible::Name)
                   .contains(QStringLiteral("...")));
  EXPECT_EQ(Of(&settings)->role(), QAccessible::Dialog);
  EXPECT_FALSE(Of(&settings)->text(QAccessible::Name).isEmpty());
}

}  // namespace
