#include "components/FMX_FileList.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <QAbstractItemDelegate>
#include <QAccessible>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QWheelEvent>

#include "components/FMX_Accessible.h"
#include "components/FMX_PlainText.h"

namespace {

// Unicode's first-strong isolate and its end: the name takes its direction from its own first
// letter and its marks end with it.
constexpr QChar kIsolateStart(0x2068);
constexpr QChar kIsolateEnd(0x2069);

// A scroll bar of a set width (0: the style's); the scroll area lays its bar out by its size hint.
class TListScrollBar final : public QScrollBar {
 public:
  TListScrollBar(int aWidth, QWidget* aParent) : QScrollBar(Qt::Vertical, aParent), fWidth(aWidth) {}

  QSize sizeHint() const override {
    QSize size = QScrollBar::sizeHint();
    if (fWidth > 0) size.setWidth(fWidth);
    return size;
  }

 private:
  int fWidth;
};

// The name as a row of aRoom pixels shows it before its tail: whole, or shortened in its
// middle between whole letters so that name and tail fit.
QString ShownName(const QString& aName, const QString& aTail, int aRoom, const QFontMetrics& aMetrics) {
  if (aMetrics.horizontalAdvance(aName + aTail) <= aRoom) return aName;
  return aMetrics.elidedText(aName, Qt::ElideMiddle, std::max(aRoom - aMetrics.horizontalAdvance(aTail), 0));
}

void CheckIndex(int aIndex, int aCount) {
  if (aIndex < 0 || aIndex >= aCount)
    throw std::out_of_range("List index out of bounds (" + std::to_string(aIndex) + ")");
}

}  // namespace

// ---- TFileListModel ----

TFileListModel::TFileListModel(QObject* aParent) : QAbstractListModel(aParent) {}

namespace {
const QString kUncheckedText = QStringLiteral("не выбран");
}  // namespace

QString TFileListModel::TailOf(const TFileEntry& aEntry) const {
  if (!aEntry.Tail.isNull() || !fTailFormat) return aEntry.Tail;
  return fTailFormat(aEntry);
}

int TFileListModel::rowCount(const QModelIndex& aParent) const {
  return aParent.isValid() ? 0 : Count();
}

QString TFileListModel::SizeText(const QString& aTail) {
  QString size = aTail.trimmed();
  if (size.startsWith(QLatin1Char('(')) && size.endsWith(QLatin1Char(')')))
    size = size.mid(1, size.size() - 2);
  return size.trimmed();
}

QVariant TFileListModel::data(const QModelIndex& aIndex, int aRole) const {
  if (!checkIndex(aIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const TFileEntry& row = fRows[static_cast<std::size_t>(aIndex.row())];
  switch (aRole) {
    case Qt::DisplayRole:
      return row.Name + TailOf(row);
    case Qt::AccessibleTextRole:
      return row.Name;
    case Qt::AccessibleDescriptionRole:
      // Not every reader tells a tick that is off (an unticked row would read as a plain
      // item): the row says so itself.
      if (row.Checked) return SizeText(TailOf(row));
      if (const QString size = SizeText(TailOf(row)); !size.isEmpty())
        return size + QStringLiteral(", ") + kUncheckedText;
      return kUncheckedText;
    case Qt::ToolTipRole:
      return PlainToolTip(row.Name + TailOf(row));
    case Qt::CheckStateRole:
      return row.Checked ? Qt::Checked : Qt::Unchecked;
    default:
      return {};
  }
}

bool TFileListModel::setData(const QModelIndex& aIndex, const QVariant& aValue, int aRole) {
  if (aRole != Qt::CheckStateRole ||
      !checkIndex(aIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return false;
  SetChecked(aIndex.row(), aValue.value<Qt::CheckState>() != Qt::Unchecked);
  return true;
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& aIndex) const {
  if (!aIndex.isValid()) return Qt::NoItemFlags;
  // Selectable only so that an accessibility client takes a row for a focusable item: the
  // list selects nothing.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

void TFileListModel::SetRows(std::vector<TFileEntry> aRows) {
  beginResetModel();
  fRows = std::move(aRows);
  fChecked = static_cast<int>(
      std::count_if(fRows.begin(), fRows.end(), [](const TFileEntry& e) { return e.Checked; }));
  endResetModel();
}

void TFileListModel::InsertRow(int aIndex, TFileEntry aRow) {
  const int at = std::clamp(aIndex, 0, Count());
  beginInsertRows(QModelIndex(), at, at);
  if (aRow.Checked) ++fChecked;
  fRows.insert(fRows.begin() + at, std::move(aRow));
  endInsertRows();
}

void TFileListModel::Clear() {
  if (fRows.empty()) return;
  beginResetModel();
  fRows.clear();
  fRows.shrink_to_fit();
  fChecked = 0;
  endResetModel();
}

void TFileListModel::SetChecked(int aIndex, bool aChecked) {
  CheckIndex(aIndex, Count());
  TFileEntry& row = fRows[static_cast<std::size_t>(aIndex)];
  if (row.Checked == aChecked) return;
  row.Checked = aChecked;
  fChecked += aChecked ? 1 : -1;
  const QModelIndex at = index(aIndex);
  emit dataChanged(at, at, {Qt::CheckStateRole});
  emit Toggled(aIndex, aChecked);
}

// ---- TFileRowDelegate ----

// Draws a row as the style draws the list's prototype check box with the row's caption.
class TFileRowDelegate final : public QAbstractItemDelegate {
 public:
  explicit TFileRowDelegate(TFileList* aList) : QAbstractItemDelegate(aList), fList(aList) {}

  // The check box of row aIndex laid over aRect; its text is left empty.
  QStyleOptionButton RowOption(const QModelIndex& aIndex, const QRect& aRect,
                               QStyle::State aViewState) const {
    QCheckBox* box = fList->fPrototype;
    box->ensurePolished();
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.rect = aRect;
    opt.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    opt.state |= aViewState & (QStyle::State_MouseOver | QStyle::State_Active);
    if (!fList->isEnabled()) opt.state &= ~QStyle::State_Enabled;
    opt.state |= fList->IsChecked(aIndex.row()) ? QStyle::State_On : QStyle::State_Off;
    if (fList->ShowsFocus() && aIndex == fList->currentIndex()) opt.state |= QStyle::State_HasFocus;
    return opt;
  }

  QString ShownName(const QModelIndex& aIndex, const QString& aTail, const QStyleOptionButton& aOpt) const {
    QCheckBox* box = fList->fPrototype;
    const int room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &aOpt, box).width();
    return ::ShownName(fList->fModel->Entry(aIndex.row()).Name, aTail, room, QFontMetrics(box->font()));
  }

  // The text the box of row aIndex shows: the name, isolated, then the tail.
  QString ShownCaption(const QModelIndex& aIndex, const QStyleOptionButton& aOpt) const {
    const QString tail = fList->fModel->TailOf(fList->fModel->Entry(aIndex.row()));
    return NoMnemonic(kIsolateStart + ShownName(aIndex, tail, aOpt) + kIsolateEnd + tail);
  }

  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption,
             const QModelIndex& aIndex) const override {
    QCheckBox* box = fList->fPrototype;
    QStyleOptionButton opt = RowOption(aIndex, aOption.rect, aOption.state);
    opt.text = ShownCaption(aIndex, opt);
    aPainter->save();
    aPainter->setFont(box->font());
    box->style()->drawControl(QStyle::CE_CheckBox, &opt, aPainter, box);
    aPainter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // As wide as the list: the view stretches a row of any width to its own.
    return {1, fList->RowHeight()};
  }

 private:
  TFileList* fList;
};

// ---- TFileRow ----

QString TFileRow::Name() const {
  return fList->Model()->Entry(fIndex).Name;
}

QString TFileRow::Caption() const {
  const TFileEntry& row = fList->Model()->Entry(fIndex);
  return row.Name + fList->Model()->TailOf(row);
}

QString TFileRow::ShownText() const {
  return fList->ShownText(fIndex, Rect().width());
}

QString TFileRow::ToolTip() const {
  return fList->Model()->data(fList->Model()->index(fIndex), Qt::ToolTipRole).toString();
}

bool TFileRow::IsChecked() const {
  return fList->IsChecked(fIndex);
}

QRect TFileRow::Rect() const {
  return fList->visualRect(fList->Model()->index(fIndex));
}

// ---- TFileList ----

TFileList::TFileList(const TLook& aLook, QWidget* aParent)
    : QListView(aParent), fLook(aLook), fModel(new TFileListModel(this)), fPrototype(new QCheckBox(this)) {
  fPrototype->setObjectName(QStringLiteral("RowPrototype"));
  fPrototype->hide();
  setModel(fModel);
  setItemDelegate(new TFileRowDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBar(new TListScrollBar(fLook.ScrollBarWidth, this));
  verticalScrollBar()->setSingleStep(fLook.ArrowStep);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
  // No background of its own: the parent's shows through.
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  connect(fModel, &TFileListModel::Toggled, this, &TFileList::RowToggled);
}

void TFileList::SetRows(std::vector<TFileEntry> aRows) {
  fModel->SetRows(std::move(aRows));
  verticalScrollBar()->setValue(0);
  // The view lays its rows out and shows or hides its bar (a queued call of the scroll area)
  // later; the list has both done now, so the bar and the rows' width are right at once.
  executeDelayedItemsLayout();
  const QScrollBar* bar = verticalScrollBar();
  if ((bar->maximum() > 0) != bar->isVisibleTo(this))
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TFileList::AddRow(int aIndex, const QString& aName, const QString& aTail, bool aChecked) {
  fModel->InsertRow(aIndex, TFileEntry{aName, aTail, aChecked});
  executeDelayedItemsLayout();
  const QScrollBar* bar = verticalScrollBar();
  if ((bar->maximum() > 0) != bar->isVisibleTo(this))
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TFileList::Clear() {
  fModel->Clear();
  verticalScrollBar()->setValue(0);
  executeDelayedItemsLayout();
}

TFileRow TFileList::Row(int aIndex) const {
  CheckIndex(aIndex, RowCount());
  return TFileRow(this, aIndex);
}

void TFileList::ScrollToRow(int aIndex) {
  CheckIndex(aIndex, RowCount());
  scrollTo(fModel->index(aIndex), QAbstractItemView::EnsureVisible);
}

QString TFileList::ShownText(int aIndex, int aWidth) const {
  CheckIndex(aIndex, RowCount());
  const auto* delegate = static_cast<const TFileRowDelegate*>(itemDelegate());
  const QModelIndex at = fModel->index(aIndex);
  const QStyleOptionButton opt = delegate->RowOption(at, QRect(0, 0, aWidth, fLook.RowHeight), {});
  const QString tail = fModel->TailOf(fModel->Entry(aIndex));
  return delegate->ShownName(at, tail, opt) + tail;
}

QRect TFileList::ClickRect(const QModelIndex& aIndex) const {
  if (!aIndex.isValid()) return {};
  const auto* delegate = static_cast<const TFileRowDelegate*>(itemDelegate());
  QStyleOptionButton opt = delegate->RowOption(aIndex, visualRect(aIndex), {});
  opt.text = delegate->ShownCaption(aIndex, opt);
  return fPrototype->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &opt, fPrototype);
}

void TFileList::Toggle(const QModelIndex& aIndex) {
  if (!aIndex.isValid()) return;
  SetChecked(aIndex.row(), !IsChecked(aIndex.row()));
}

void TFileList::keyPressEvent(QKeyEvent* aEvent) {
  fKeyboardFocus = true;
  if ((aEvent->key() == Qt::Key_Space || aEvent->key() == Qt::Key_Select) &&
      aEvent->modifiers() == Qt::NoModifier) {
    if (!currentIndex().isValid() && RowCount() > 0) setCurrentIndex(fModel->index(0));
    Toggle(currentIndex());
    aEvent->accept();
    return;
  }
  QListView::keyPressEvent(aEvent);
  viewport()->update();
  switch (aEvent->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      aEvent->accept();  // the list's own keys, even where it cannot go further
      break;
    default:
      break;
  }
}

void TFileList::mousePressEvent(QMouseEvent* aEvent) {
  fKeyboardFocus = false;
  QListView::mousePressEvent(aEvent);
  const QModelIndex at = indexAt(aEvent->position().toPoint());
  fPressed = aEvent->button() == Qt::LeftButton && ClickRect(at).contains(aEvent->position().toPoint())
                 ? QPersistentModelIndex(at)
                 : QPersistentModelIndex();
}

void TFileList::mouseReleaseEvent(QMouseEvent* aEvent) {
  QListView::mouseReleaseEvent(aEvent);
  const QModelIndex pressed = fPressed;
  fPressed = QPersistentModelIndex();
  if (aEvent->button() != Qt::LeftButton || !pressed.isValid()) return;
  const QPoint at = aEvent->position().toPoint();
  if (indexAt(at) == pressed && ClickRect(pressed).contains(at)) Toggle(pressed);
}

void TFileList::mouseDoubleClickEvent(QMouseEvent* aEvent) {
  // A check box takes the second click of a double click as one more click.
  mousePressEvent(aEvent);
}

void TFileList::wheelEvent(QWheelEvent* aEvent) {
  if (fLook.WheelStep <= 0) {
    QListView::wheelEvent(aEvent);
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->value() - aEvent->angleDelta().y() * fLook.WheelStep / 120);
  aEvent->accept();
}

void TFileList::focusInEvent(QFocusEvent* aEvent) {
  fKeyboardFocus = aEvent->reason() == Qt::TabFocusReason || aEvent->reason() == Qt::BacktabFocusReason ||
                   aEvent->reason() == Qt::ShortcutFocusReason;
  QListView::focusInEvent(aEvent);
  viewport()->update();
  // Qt tells of the list's focus once this event is through, after the row that the view
  // made current on the way: the row is told again after it, so a reader ends on the row.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!hasFocus() || !ReaderListens() || !currentIndex().isValid()) return;
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(currentIndex().row());
        TellReader(focus);
      },
      Qt::QueuedConnection);
}

void TFileList::updateGeometries() {
  QListView::updateGeometries();
  verticalScrollBar()->setSingleStep(fLook.ArrowStep);
}
