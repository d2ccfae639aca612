/*
 * Exposes the torrent panel collection to Qt accessibility. A factory gives TPanelCollection a
 * list interface, and each item interface is created on demand, registered with Qt and found again
 * through the id stored in its TPanelItem. The list maps between accessible child indexes and list
 * items with IndexOfRow, ItemAt and IndexOfItem, and reads geometry and focus from the collection.
 * An item reads its name, state and figures from its row and exposes the panel's shown buttons as
 * children. Its actions call the panel's click handlers after making its torrent the current one.
 */
#include "ui/UTorrentListAccessible.h"

#include <QPushButton>

#include "components/FMX_Accessible.h"
#include "ui/UFilesPanel.h"
#include "ui/UPanelCollection.h"

namespace {

const QString kCountText = QStringLiteral("Торрентов: %1");
const QString kStartAction = QStringLiteral("Запустить");
const QString kStopAction = QStringLiteral("Остановить");
const QString kDeleteAction = QStringLiteral("Удалить");
const QString kFilesAction = QStringLiteral("Список файлов");
const QString kFolderAction = QStringLiteral("Открыть папку");

// Qt asks this factory for each class name. Only TPanelCollection gets an interface here; a null
// return leaves other classes to Qt's own interfaces.
QAccessibleInterface* ListFactory(const QString& aClassName, QObject* aObject) {
  if (aClassName != QLatin1StringView(TPanelCollection::staticMetaObject.className())) return nullptr;
  auto* list = qobject_cast<TPanelCollection*>(aObject);
  return list ? new TTorrentListAccessible(list) : nullptr;
}

// The buttons of a panel that are shown, in their order on the panel.
std::vector<QPushButton*> ShownButtons(const TTorrentPanel* aPanel) {
  // A torrent without a panel has no buttons, so its item has no children.
  return aPanel ? aPanel->ShownButtons() : std::vector<QPushButton*>{};
}

}  // namespace

void InstallTorrentListAccessibility() {
  InstallAccessibleFactoryOnce(ListFactory);
}

QAccessibleInterface* TorrentItemAccessible(TPanelCollection* aList, TPanelItem* aItem) {
  if (!aList || !aItem) return nullptr;
  // A stored id is reused only while Qt still knows it. Otherwise a new item is made, and its id
  // replaces the old one.
  if (aItem->accessibleId != 0)
    if (QAccessibleInterface* known = QAccessible::accessibleInterface(aItem->accessibleId)) return known;
  auto* item = new TTorrentItemAccessible(aList, aItem);
  aItem->accessibleId = QAccessible::registerAccessibleInterface(item);
  return item;
}

// ---- the list ----

TTorrentListAccessible::TTorrentListAccessible(TPanelCollection* aList)
    : QAccessibleWidget(aList, QAccessible::List) {}

TPanelCollection* TTorrentListAccessible::List() const {
  return static_cast<TPanelCollection*>(widget());
}

QString TTorrentListAccessible::text(QAccessible::Text aText) const {
  // The description gives the torrent count, such as "Торрентов: 12".
  if (aText == QAccessible::Description) return kCountText.arg(childCount());
  return QAccessibleWidget::text(aText);
}

int TTorrentListAccessible::childCount() const {
  return List()->PanelsCount();
}

QAccessibleInterface* TTorrentListAccessible::child(int aIndex) const {
  if (aIndex < 0 || aIndex >= childCount()) return nullptr;
  // Goes through TorrentItemAccessible, so the same item always yields the same registered
  // interface.
  return TorrentItemAccessible(List(), List()->ItemAt(List()->IndexOfRow(aIndex)));
}

int TTorrentListAccessible::indexOfChild(const QAccessibleInterface* aChild) const {
  // Items made here have the ListItem role and no object, so other interfaces are turned away
  // before the cast. An item that belongs to another list fails the parent check.
  if (!aChild || aChild->role() != QAccessible::ListItem || aChild->object()) return -1;
  const auto* item = static_cast<const TTorrentItemAccessible*>(aChild);
  if (!item->isValid() || item->parent() != this) return -1;
  return List()->IndexOfRow(List()->IndexOfItem(item->Item()));
}

QAccessibleInterface* TTorrentListAccessible::childAt(int x, int y) const {
  // Qt passes screen coordinates, and each row's rectangle is tested in list coordinates; the
  // first match wins.
  const QPoint local = List()->mapFromGlobal(QPoint(x, y));
  for (int row = 0; row < childCount(); ++row)
    if (List()->ItemRect(List()->IndexOfRow(row)).contains(local)) return child(row);
  return nullptr;
}

QAccessibleInterface* TTorrentListAccessible::focusChild() const {
  const int index = List()->CurrentIndex();
  // There is no focus child while the list lacks keyboard focus or has no current item.
  if (!List()->hasFocus() || index < 0) return nullptr;
  return child(List()->IndexOfRow(index));
}

// ---- one torrent ----

TTorrentItemAccessible::TTorrentItemAccessible(TPanelCollection* aList, TPanelItem* aItem)
    : fList(aList), fItem(aItem) {}

// The item is forgotten (and deleted) when its torrent leaves the list, so while it lives
// its torrent is listed.
bool TTorrentItemAccessible::isValid() const {
  return fList && fList->IndexOfItem(fItem) >= 0;
}

QWindow* TTorrentItemAccessible::window() const {
  return fList ? fList->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TTorrentItemAccessible::parent() const {
  // The parent is the list's interface as Qt hands it out, which the list's indexOfChild compares
  // with itself.
  return fList ? QAccessible::queryAccessibleInterface(fList.data()) : nullptr;
}

QAccessibleInterface* TTorrentItemAccessible::child(int aIndex) const {
  if (!isValid()) return nullptr;
  const std::vector<QPushButton*> buttons = ShownButtons(fItem->panel);
  if (aIndex < 0 || aIndex >= static_cast<int>(buttons.size())) return nullptr;
  return QAccessible::queryAccessibleInterface(buttons[static_cast<size_t>(aIndex)]);
}

int TTorrentItemAccessible::childCount() const {
  return isValid() ? static_cast<int>(ShownButtons(fItem->panel).size()) : 0;
}

int TTorrentItemAccessible::indexOfChild(const QAccessibleInterface* aChild) const {
  if (!aChild || !isValid()) return -1;
  const std::vector<QPushButton*> buttons = ShownButtons(fItem->panel);
  for (size_t i = 0; i < buttons.size(); ++i)
    if (aChild->object() == buttons[i]) return static_cast<int>(i);
  return -1;
}

QAccessibleInterface* TTorrentItemAccessible::childAt(int x, int y) const {
  for (int i = 0; i < childCount(); ++i)
    if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
  return nullptr;
}

QString TTorrentItemAccessible::text(QAccessible::Text aText) const {
  if (!isValid()) return QString();
  const TTorrentRow& row = *fItem->row;
  switch (aText) {
    case QAccessible::Name: {
      // The name is read from the tracker at each query, so a renamed torrent is told its new
      // name.
      const QString name = row.tracker ? row.tracker->Name() : QString();
      fToldName = name;
      return name;
    }
    case QAccessible::Description:
      return TTorrentPanel::SpokenState(row);
    case QAccessible::UserText:  // the name last told (the list tells of a new one)
      return fToldName;
    default:
      return QString();
  }
}

QRect TTorrentItemAccessible::rect() const {
  if (!isValid()) return QRect();
  const QRect r = fList->ItemRect(fList->IndexOfItem(fItem));
  // ItemRect is in list coordinates, and Qt expects screen coordinates.
  return QRect(fList->mapToGlobal(r.topLeft()), r.size());
}

QAccessible::State TTorrentItemAccessible::state() const {
  QAccessible::State s;
  if (!isValid()) {
    s.invalid = true;
    return s;
  }
  const int index = fList->IndexOfItem(fItem);
  s.focusable = true;
  s.selectable = true;
  const bool current = fList->CurrentIndex() == index;
  // Selection and focus both follow the list's current index; focus also needs the list itself to
  // hold keyboard focus.
  s.selected = current;
  s.focused = current && fList->hasFocus();
  // An item counts as off-screen when its rectangle is scrolled out of the list's own rect or when
  // the list is hidden.
  s.offscreen = !fList->rect().intersects(fList->ItemRect(index)) || !fList->isVisible();
  return s;
}

void* TTorrentItemAccessible::interface_cast(QAccessible::InterfaceType aType) {
  // Only the action interface is offered; every other interface type gets null.
  if (aType == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
  return nullptr;
}

QStringList TTorrentItemAccessible::actionNames() const {
  if (!isValid()) return {};
  using S = TDownloadStatus;
  const S status = fItem->row->status;
  QStringList names;
  // Checking and seeding torrents get no start or stop action, just as ShowStatus hides that
  // button for them.
  if (status == S::dsPaused) names << kStartAction;
  if (status == S::dsDownloading) names << kStopAction;
  names << kDeleteAction << kFilesAction;
  if (status == S::dsUploading) names << kFolderAction;
  return names;
}

void TTorrentItemAccessible::doAction(const QString& aName) {
  // A name not offered for the current state does nothing, such as "Остановить" on a paused
  // torrent.
  if (!actionNames().contains(aName)) return;
  // The torrent becomes the keyboard's one and scrolls into view: it has its panel then.
  TPanelCollection* list = fList;
  list->SetCurrentIndex(list->IndexOfItem(fItem));
  TTorrentPanel* panel = fItem->panel;
  if (!panel) return;
  if (aName == kStartAction || aName == kStopAction) {
    // The button's own visibility is checked too, so the action does no more than a click on the
    // panel could.
    if (panel->StartStopShown()) panel->DoBStopResumeClick();
  } else if (aName == kDeleteAction) {
    panel->DoBDeleteClick();
  } else if (aName == kFilesAction) {
    panel->DoBFilesClick();
    // Focus moves into the file list only when the toggle has left it open.
    if (panel->FilesPanel()->isVisible()) panel->FilesPanel()->FocusFiles();
  } else if (aName == kFolderAction) {
    panel->DoBFolderClick();
  }
}

QStringList TTorrentItemAccessible::keyBindingsForAction(const QString& aName) const {
  // Key names reported for each action; the folder action reports none.
  if (aName == kStartAction || aName == kStopAction) return {QStringLiteral("Space")};
  if (aName == kDeleteAction) return {QStringLiteral("Delete")};
  if (aName == kFilesAction) return {QStringLiteral("Return")};
  return {};
}
