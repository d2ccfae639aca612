#pragma once

// The torrent list as a screen reader meets it: one list whose child count is the number of
// torrents, and one item per torrent, in view or not (the list has panels only for the rows
// in view), named by the torrent and described by what its panel shows.

#include <unordered_map>

#include <QAccessibleWidget>
#include <QPointer>

class TPanelCollection;

class TTorrentListAccessible : public QAccessibleWidget {
 public:
  explicit TTorrentListAccessible(TPanelCollection* aList);
  ~TTorrentListAccessible() override;

  QString text(QAccessible::Text aText) const override;
  int childCount() const override;
  QAccessibleInterface* child(int aIndex) const override;
  int indexOfChild(const QAccessibleInterface* aChild) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;

  TPanelCollection* List() const;

 private:
  // Items by display row, made when first asked for and kept while the list lives.
  mutable std::unordered_map<int, QAccessible::Id> fItems;
};

// One torrent of the list, at a display row (top first).
class TTorrentItemAccessible : public QAccessibleInterface {
 public:
  TTorrentItemAccessible(TTorrentListAccessible* aList, int aRow);

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text aText) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override;

 private:
  QPointer<TPanelCollection> fList;
  int fRow;
};

// Registers the list's interface with Qt's accessibility (once; the main window asks before
// it makes its list).
void InstallTorrentListAccessibility();
