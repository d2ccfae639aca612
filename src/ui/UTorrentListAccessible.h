#pragma once

// The torrent list as a screen reader meets it: one list whose child count is the number of
// torrents, and one item per torrent, in view or not (the list has panels only for the rows
// in view), named by the torrent and described by what its panel shows.
//
// An item belongs to its torrent, not to a row: it keeps its identity (Qt's unique id, the
// reader's object path) while torrents come and go above it and while the list scrolls, so a
// reader that keeps what it was told of an item is never told of another torrent under it.
// The item goes when its torrent leaves the list. An item carries the torrent's commands as
// its actions, named as its panel's buttons are, and the buttons of its panel (while it has
// one) as its children.

#include <QAccessibleWidget>
#include <QPointer>

class TPanelCollection;
struct TPanelItem;

class TTorrentListAccessible : public QAccessibleWidget {
 public:
  explicit TTorrentListAccessible(TPanelCollection* aList);

  QString text(QAccessible::Text aText) const override;
  int childCount() const override;
  QAccessibleInterface* child(int aIndex) const override;
  int indexOfChild(const QAccessibleInterface* aChild) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;

  TPanelCollection* List() const;
};

// One torrent of the list.
class TTorrentItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  TTorrentItemAccessible(TPanelCollection* aList, TPanelItem* aItem);

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  // The buttons its panel shows, while it has a panel.
  QAccessibleInterface* child(int aIndex) const override;
  int childCount() const override;
  int indexOfChild(const QAccessibleInterface* aChild) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QString text(QAccessible::Text aText) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType aType) override;

  // The torrent's commands for its state, in the panel's order: "Запустить" or
  // "Остановить" (while it downloads or waits), "Удалить", "Список файлов" and, once it is
  // whole, "Открыть папку". Each makes the torrent the current one and acts as its button.
  QStringList actionNames() const override;
  void doAction(const QString& aName) override;
  QStringList keyBindingsForAction(const QString& aName) const override;

  TPanelItem* Item() const { return fItem; }

 private:
  // The name a reader was last told (by asking; text(UserText) gives it).
  mutable QString fToldName;
  QPointer<TPanelCollection> fList;
  TPanelItem* fItem;
};

// The item of aItem, made when first asked for; it stays until the list forgets it with its
// torrent (the item's id is kept in TPanelItem::accessibleId).
QAccessibleInterface* TorrentItemAccessible(TPanelCollection* aList, TPanelItem* aItem);

// Registers the list's interface with Qt's accessibility (once; the main window asks before
// it makes its list).
void InstallTorrentListAccessibility();
