#include "ui/UTorrentListAccessible.h"

#include "components/FMX_Accessible.h"
#include "ui/UPanelCollection.h"

namespace {

const QString kCountText = QStringLiteral("Торрентов: %1");

QAccessibleInterface* ListFactory(const QString& aClassName, QObject* aObject) {
  if (aClassName != QLatin1StringView(TPanelCollection::staticMetaObject.className())) return nullptr;
  auto* list = qobject_cast<TPanelCollection*>(aObject);
  return list ? new TTorrentListAccessible(list) : nullptr;
}

}  // namespace

void InstallTorrentListAccessibility() {
  InstallAccessibleFactoryOnce(ListFactory);
}

// ---- the list ----

TTorrentListAccessible::TTorrentListAccessible(TPanelCollection* aList)
    : QAccessibleWidget(aList, QAccessible::List) {}

TTorrentListAccessible::~TTorrentListAccessible() {
  for (const auto& [row, id] : fItems) QAccessible::deleteAccessibleInterface(id);
}

TPanelCollection* TTorrentListAccessible::List() const {
  return static_cast<TPanelCollection*>(widget());
}

QString TTorrentListAccessible::text(QAccessible::Text aText) const {
  if (aText == QAccessible::Description) return kCountText.arg(childCount());
  return QAccessibleWidget::text(aText);
}

int TTorrentListAccessible::childCount() const {
  return List()->PanelsCount();
}

QAccessibleInterface* TTorrentListAccessible::child(int aIndex) const {
  if (aIndex < 0 || aIndex >= childCount()) return nullptr;
  const auto it = fItems.find(aIndex);
  if (it != fItems.end()) return QAccessible::accessibleInterface(it->second);
  auto* item = new TTorrentItemAccessible(const_cast<TTorrentListAccessible*>(this), aIndex);
  fItems[aIndex] = QAccessible::registerAccessibleInterface(item);
  return item;
}

int TTorrentListAccessible::indexOfChild(const QAccessibleInterface* aChild) const {
  if (!aChild) return -1;
  for (const auto& [row, id] : fItems)
    if (QAccessible::accessibleInterface(id) == aChild) return row < childCount() ? row : -1;
  return -1;
}

QAccessibleInterface* TTorrentListAccessible::childAt(int x, int y) const {
  const QPoint local = List()->mapFromGlobal(QPoint(x, y));
  for (int row = 0; row < childCount(); ++row)
    if (List()->ItemRect(List()->IndexOfRow(row)).contains(local)) return child(row);
  return nullptr;
}

QAccessibleInterface* TTorrentListAccessible::focusChild() const {
  const int index = List()->CurrentIndex();
  if (!List()->hasFocus() || index < 0) return nullptr;
  return child(List()->IndexOfRow(index));
}

// ---- one torrent ----

TTorrentItemAccessible::TTorrentItemAccessible(TTorrentListAccessible* aList, int aRow)
    : fList(aList->List()), fRow(aRow) {}

bool TTorrentItemAccessible::isValid() const {
  return fList && fRow < fList->PanelsCount();
}

QWindow* TTorrentItemAccessible::window() const {
  return fList ? fList->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TTorrentItemAccessible::parent() const {
  return fList ? QAccessible::queryAccessibleInterface(fList.data()) : nullptr;
}

QString TTorrentItemAccessible::text(QAccessible::Text aText) const {
  if (!isValid()) return QString();
  const TTorrentRow& item = fList->Item(fList->IndexOfRow(fRow));
  switch (aText) {
    case QAccessible::Name:
      return item.tracker ? item.tracker->Name() : QString();
    case QAccessible::Description:
      return TTorrentPanel::SpokenState(item);
    default:
      return QString();
  }
}

QRect TTorrentItemAccessible::rect() const {
  if (!isValid()) return QRect();
  const QRect r = fList->ItemRect(fList->IndexOfRow(fRow));
  return QRect(fList->mapToGlobal(r.topLeft()), r.size());
}

QAccessible::State TTorrentItemAccessible::state() const {
  QAccessible::State s;
  if (!isValid()) {
    s.invalid = true;
    return s;
  }
  const int index = fList->IndexOfRow(fRow);
  s.focusable = true;
  s.selectable = true;
  const bool current = fList->CurrentIndex() == index;
  s.selected = current;
  s.focused = current && fList->hasFocus();
  s.offscreen = !fList->rect().intersects(fList->ItemRect(index)) || !fList->isVisible();
  return s;
}
