// The torrent list as a screen reader follows it, through Qt's accessibility interface and its
// update handler on the offscreen platform: every torrent an item of its own through adds,
// deletes and scrolling, heard right by a reader that keeps what it was told and by one that
// asks afresh; the focus told container first; the torrent's commands as the item's actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "components/FMX_Accessible.h"
#include "components/FMX_Keyboard.h"
#include "support/CollectionFixture.h"
#include "support/TFakeShell.h"
#include "ui/UFilesPanel.h"
#include "ui/UPanelCollection.h"
#include "ui/UTorrentListAccessible.h"

using namespace mttest;

namespace {

// A reader listening to the accessibility events the program tells. One that keeps its items asks an item's
// name once and then only when told it changed (as braille drivers and some readers do);
// one that asks afresh reads the name at every focus.
struct TListener {
  bool keeps = false;
  std::map<QAccessible::Id, QString> names;
  QString said;                    // the name told at the last focus
  std::vector<QString> focused;    // every focus told, by name
  std::vector<QString> described;  // the names of items told to read otherwise

  void Take(QAccessibleEvent* aEvent) {
    QAccessibleInterface* iface = aEvent->accessibleInterface();
    if (!iface) return;
    const QAccessible::Id id = QAccessible::uniqueId(iface);
    switch (aEvent->type()) {
      case QAccessible::ObjectDestroyed:
        names.erase(id);
        break;
      case QAccessible::NameChanged:
        names[id] = iface->text(QAccessible::Name);
        break;
      case QAccessible::DescriptionChanged:
        described.push_back(iface->text(QAccessible::Name));
        break;
      case QAccessible::Focus: {
        if (keeps) {
          auto at = names.find(id);
          if (at == names.end()) at = names.emplace(id, iface->text(QAccessible::Name)).first;
          said = at->second;
        } else {
          said = iface->text(QAccessible::Name);
        }
        focused.push_back(said);
        break;
      }
      default:
        break;
    }
  }
};

std::vector<TListener*> gListeners;

void Handler(QAccessibleEvent* aEvent) {
  for (TListener* l : gListeners) l->Take(aEvent);
}

struct ScreenReader : CollectionFixture {
  std::unique_ptr<TTorrentListModel> model;
  std::unique_ptr<QWidget> host;
  TPanelCollection* list = nullptr;
  TTorrentCollection* torrents = nullptr;
  TListener keeping{true, {}, {}, {}, {}};
  TListener asking{false, {}, {}, {}, {}};

  void SetUp() override {
    CollectionFixture::SetUp();
    UseTextTorrents(fake);
    Open();
    InstallTorrentListAccessibility();
    TKeyboardFocus::Install();
    model = std::make_unique<TTorrentListModel>();
    host = std::make_unique<QWidget>();
    host->resize(600, 300);  // four rows in view
    list = new TPanelCollection(host.get(), host.get(), *model, nullptr, nullptr);
    list->setGeometry(host->rect());
    torrents = coll.get();
    model->SetTorrentCollection(std::move(coll));
    host->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    gListeners = {&keeping, &asking};
    // The offscreen platform has no accessibility bridge: the readers hear what the program
    // tells through its tap.
    SetReaderTap(Handler);
  }
  void TearDown() override {
    SetReaderTap(nullptr);
    gListeners.clear();
    host.reset();
    model.reset();
    CollectionFixture::TearDown();
  }

  TTorrentTrackerPtr Add(const QString& aName, std::uint64_t aDone = 100) {
    auto t = torrents->AddTorrent(TorrentFile(aName, {{1000, aName + QStringLiteral(".bin"), 1, aDone}}),
                                  work + QStringLiteral("/dl"));
    if (t) list->Model().Add(t);
    return t;
  }
  // Every torrent has a seed: they download, and a whole one seeds.
  // Only the torrents in view are read: the list scrolls along all of them and back up.
  void Running() {
    for (auto& [id, t] : fake.torrents) t.seeds = 1;
    for (int i = 0; i < list->PanelsCount(); i += 2) {
      list->ScrollTo(i);
      list->Model().RunRefresh();
      list->Model().RunRefresh();
    }
    if (list->PanelsCount() > 0) list->ScrollTo(list->PanelsCount() - 1);
  }
  QAccessibleInterface* Reader() { return QAccessible::queryAccessibleInterface(list); }
  QString CurrentName() {
    const int index = list->CurrentIndex();
    return index < 0 ? QString() : list->Item(index).tracker->Name();
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
};

// The reader's view of the list after keys, adds, deletes and scrolling: both readers name
// the current torrent at every step, and Space then acts on the torrent they named.
TEST_F(ScreenReader, BothReadersNameTheCurrentTorrentThroughAddsDeletesAndScrolls) {
  for (int i = 0; i < 12; ++i) Add(QStringLiteral("Торрент %1").arg(i));
  Running();
  TKeyboardFocus::FocusByKeyboard(list);
  Settle();
  struct TStep {
    const char* what;
    std::function<void()> run;
  };
  auto key = [this](Qt::Key aKey) { return [this, aKey] { QTest::keyClick(list, aKey); }; };
  const std::vector<TStep> steps{
      {"Down", key(Qt::Key_Down)},
      {"Down again", key(Qt::Key_Down)},
      {"a torrent added on top", [this] { Add(QStringLiteral("Новый сверху")); }},
      {"Up after the add", key(Qt::Key_Up)},
      {"Up to the new one", key(Qt::Key_Up)},
      {"Down", key(Qt::Key_Down)},
      {"the current one deleted",
       [this] {
         ASSERT_TRUE(list->Model().DeleteTorrent(list->Item(list->CurrentIndex()).tracker,
                                                 TTorrentDeleteMode::tdmTorrent));
       }},
      {"Down after the delete", key(Qt::Key_Down)},
      {"the one above deleted",
       [this] {
         ASSERT_TRUE(list->Model().DeleteTorrent(list->Item(list->CurrentIndex() + 1).tracker,
                                                 TTorrentDeleteMode::tdmTorrent));
       }},
      {"Up after that", key(Qt::Key_Up)},
      {"End", key(Qt::Key_End)},
      {"scrolled to the top by the bar", [this] { list->ScrollBar()->setValue(0); }},
      {"Up after the scroll", key(Qt::Key_Up)},
      {"PageUp", key(Qt::Key_PageUp)},
      {"Home", key(Qt::Key_Home)},
      {"Down", key(Qt::Key_Down)},
  };
  for (const TStep& step : steps) {
    step.run();
    Settle();
    ASSERT_FALSE(CurrentName().isEmpty()) << step.what;
    EXPECT_EQ(keeping.said, CurrentName()) << step.what << ": the reader that keeps its items";
    EXPECT_EQ(asking.said, CurrentName()) << step.what << ": the reader that asks afresh";
  }
  // Space pauses the torrent both were told of.
  const QString said = keeping.said;
  QTest::keyClick(list, Qt::Key_Space);
  for (const TTorrentTrackerPtr& t : list->TrackersTopFirst())
    if (t->Name() == said) {
      EXPECT_EQ(model->Find(t.get())->status, TDownloadStatus::dsPaused);
    }
}

// An item is its torrent's: the same interface and id whatever comes and goes around it, and
// gone with its torrent.
TEST_F(ScreenReader, AnItemKeepsItsIdentityAndGoesWithItsTorrent) {
  for (int i = 0; i < 10; ++i) Add(QStringLiteral("t%1").arg(i));
  QAccessibleInterface* reader = Reader();
  ASSERT_EQ(reader->childCount(), 10);
  QAccessibleInterface* t5 = reader->child(4);  // "t5", rows are newest first
  ASSERT_EQ(t5->text(QAccessible::Name), QStringLiteral("t5"));
  const QAccessible::Id id = QAccessible::uniqueId(t5);
  const TTorrentTrackerPtr t7 = list->TrackersTopFirst()[2];
  Add(QStringLiteral("new"));
  EXPECT_EQ(reader->child(5), t5);
  EXPECT_EQ(reader->indexOfChild(t5), 5);
  ASSERT_TRUE(list->Model().DeleteTorrent(t7, TTorrentDeleteMode::tdmTorrent));
  EXPECT_EQ(reader->child(4), t5);
  EXPECT_EQ(reader->indexOfChild(t5), 4);
  list->ScrollTo(0);  // the oldest, at the bottom
  Settle();
  EXPECT_EQ(QAccessible::uniqueId(reader->child(4)), id);
  EXPECT_EQ(t5->text(QAccessible::Name), QStringLiteral("t5"));
  ASSERT_TRUE(list->Model().DeleteTorrent(list->TrackersTopFirst()[4], TTorrentDeleteMode::tdmTorrent));
  EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << "the item went with its torrent";
  EXPECT_NE(reader->child(4)->text(QAccessible::Name), QStringLiteral("t5"));
}

// Entering the list tells of the list first and of the torrent last, so the reader ends on
// the torrent; a state change of an item is told.
TEST_F(ScreenReader, TheListIsToldBeforeItsTorrentAndChangesAreTold) {
  Add(QStringLiteral("первый"));
  Add(QStringLiteral("второй"));
  auto* other = new QPushButton(QStringLiteral("Другая"), host.get());
  other->setGeometry(0, 0, 10, 10);
  other->show();
  other->setFocus(Qt::OtherFocusReason);
  Settle();
  asking.focused.clear();
  // Qt tells of the list as its focus is set; the torrent is told only after that.
  TKeyboardFocus::FocusByKeyboard(list);
  ASSERT_TRUE(list->hasFocus());
  EXPECT_TRUE(asking.focused.empty()) << "the torrent told before the list";
  Settle();
  ASSERT_EQ(asking.focused.size(), 1u);
  EXPECT_EQ(asking.focused.back(), QStringLiteral("второй"));

  QAccessibleInterface* item = Reader()->child(0);
  Running();
  asking.described.clear();
  QTest::keyClick(list, Qt::Key_Space);  // pauses "второй"
  Settle();
  EXPECT_NE(std::find(asking.described.begin(), asking.described.end(), QStringLiteral("второй")),
            asking.described.end());
  EXPECT_TRUE(item->text(QAccessible::Description).startsWith(QStringLiteral("Ожидает загрузки")));
}

// Each torrent's commands are its item's actions, named as its buttons, with their effect
// on that torrent, in view or not.
TEST_F(ScreenReader, AnItemsActionsAreItsTorrentsCommands) {
  TFakeShell shell;
  SetShell(&shell);
  for (int i = 0; i < 9; ++i) Add(QStringLiteral("t%1").arg(i));
  const TTorrentTrackerPtr whole = Add(QStringLiteral("готов"), 1000);
  Running();
  QAccessibleInterface* reader = Reader();
  QSignalSpy asked(list, &TPanelCollection::DeleteAsked);
  struct TCase {
    const char* what;
    int row;
    QString action;
    QStringList names;
    std::function<bool(const TTorrentTrackerPtr&)> done;
  };
  auto status = [this](const TTorrentTrackerPtr& t) { return model->Find(t.get())->status; };
  const std::vector<TCase> cases{
      {"pause a downloading torrent out of view",
       9,
       QStringLiteral("Остановить"),
       {QStringLiteral("Остановить"), QStringLiteral("Удалить"), QStringLiteral("Список файлов")},
       [&](const TTorrentTrackerPtr& t) { return status(t) == TDownloadStatus::dsPaused; }},
      {"start it again",
       9,
       QStringLiteral("Запустить"),
       {QStringLiteral("Запустить"), QStringLiteral("Удалить"), QStringLiteral("Список файлов")},
       [&](const TTorrentTrackerPtr& t) { return status(t) == TDownloadStatus::dsDownloading; }},
      {"open the files",
       3,
       QStringLiteral("Список файлов"),
       {QStringLiteral("Остановить"), QStringLiteral("Удалить"), QStringLiteral("Список файлов")},
       [this](const TTorrentTrackerPtr& t) {
         TTorrentPanel* p = list->CurrentPanel();
         return p && p->TorrentTracker() == t && p->FilesPanel()->isVisible() &&
                p->FilesPanel()->isAncestorOf(QApplication::focusWidget());
       }},
      {"ask to delete",
       5,
       QStringLiteral("Удалить"),
       {QStringLiteral("Остановить"), QStringLiteral("Удалить"), QStringLiteral("Список файлов")},
       [&](const TTorrentTrackerPtr& t) {
         return asked.count() == 1 && asked.at(0).at(1).toString() == t->Name();
       }},
  };
  for (const TCase& c : cases) {
    QAccessibleInterface* item = reader->child(c.row);
    const TTorrentTrackerPtr t = list->TrackersTopFirst()[static_cast<size_t>(c.row)];
    QAccessibleActionInterface* actions = item->actionInterface();
    ASSERT_NE(actions, nullptr) << c.what;
    EXPECT_EQ(actions->actionNames(), c.names) << c.what;
    actions->doAction(c.action);
    Settle();
    EXPECT_TRUE(c.done(t)) << c.what;
    EXPECT_EQ(list->CurrentIndex(), model->Find(t.get())->index) << c.what;
  }
  // A whole torrent opens its folder; its panel's buttons are the item's children.
  ASSERT_EQ(status(whole), TDownloadStatus::dsUploading);
  QAccessibleInterface* item = reader->child(0);
  ASSERT_TRUE(item->actionInterface()->actionNames().contains(QStringLiteral("Открыть папку")));
  item->actionInterface()->doAction(QStringLiteral("Открыть папку"));
  Settle();
  EXPECT_EQ(shell.FOpened.size() + shell.FShown.size(), 1u);
  QStringList children;
  for (int i = 0; i < item->childCount(); ++i) {
    EXPECT_EQ(item->indexOfChild(item->child(i)), i);
    children << item->child(i)->text(QAccessible::Name);
  }
  EXPECT_EQ(children, (QStringList{QStringLiteral("Удалить"), QStringLiteral("Список файлов"),
                                   QStringLiteral("Открыть папку")}));
  SetShell(nullptr);
}

}  // namespace
