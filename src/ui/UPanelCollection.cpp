#include "ui/UPanelCollection.h"

#include <algorithm>
#include <stdexcept>

#include <QAccessible>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "components/FMX_Accessible.h"
#include "components/FMX_Keyboard.h"
#include "ui/UBitmapListAnimation.h"
#include "ui/UFilesPanel.h"

namespace {

constexpr int kScrollBarWidth = 10;

// The reader's item of aItem goes with its torrent: a reader is told, and its id is free again.
void ForgetTorrentItem(TPanelItem* aItem) {
  if (!aItem || aItem->accessibleId == 0) return;
  const QAccessible::Id id = aItem->accessibleId;
  aItem->accessibleId = 0;
  QAccessibleInterface* item = QAccessible::accessibleInterface(id);
  if (!item) return;
  if (ReaderListens()) {
    QAccessibleEvent gone(item, QAccessible::ObjectDestroyed);
    TellReader(gone);
  }
  QAccessible::deleteAccessibleInterface(id);
}
// The height of the list's content once a deletion has emptied it.
constexpr int kEmptyHeight = 60;
// Rows either side of the view that keep their panels, so a short scroll lends none.
constexpr int kMarginRows = 1;

}  // namespace

TPanelCollection::TPanelCollection(QObject*, QWidget* AParent, TTorrentListModel& aModel,
                                   const TBitmapListAnimation* aniBla, TPanelMouseEvent PanelMouseEvent)
    : TPanel(AParent, QStringLiteral("PanelCollection")),
      fPanelMouseEvent(std::move(PanelMouseEvent)),
      F_Bla1(aniBla),
      fModel(&aModel) {
  SetStyleLookup(QStringLiteral("backgroundstyle"));
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Список торрентов"));
  fInner = new QWidget(this);
  fInner->setObjectName(QStringLiteral("PanelCollectionInner"));
  fScrollBar = new QScrollBar(Qt::Vertical, fInner);
  fScrollBar->setObjectName(QStringLiteral("fScrollBar"));
  fScrollBar->hide();
  connect(fScrollBar, &QScrollBar::valueChanged, this, &TPanelCollection::ScrollBarChange);
  fContent = new QWidget(fInner);
  fContent->setObjectName(QStringLiteral("fContent"));
  fContent->installEventFilter(this);
  connect(fModel, &TTorrentListModel::TorrentsChanged, this, &TPanelCollection::ApplyChanges);
  connect(fModel, &TTorrentListModel::StatusChanged, this, &TPanelCollection::ShowRowStatus);
  connect(fModel, &TTorrentListModel::RowAppended, this, &TPanelCollection::AppendItem);
  connect(fModel, &TTorrentListModel::RowRemoving, this, [this](const TTorrentRow& aRow) {
    TPanelItem* item = ItemOf(aRow);
    if (!item) return;
    TakeItem(item);
    if (fItems.empty()) {
      // The last one went (a delete-all ends so): the empty list, 60 high, is laid out at once.
      fContentHeight = kEmptyHeight;
      LayoutPanels();
      NotifyCount();
      return;
    }
    // Rows may go many at once: the rest move up on the next turn of the event loop.
    if (fRelayoutDue) return;
    fRelayoutDue = true;
    QTimer::singleShot(0, this, [this] {
      if (!fRelayoutDue) return;
      fRelayoutDue = false;
      LayoutPanels();
      NotifyCount();
    });
  });
  connect(fModel, &TTorrentListModel::StoppedByError, this, &TPanelCollection::StoppedByError);
  LayoutPanels();
}

TPanelCollection::~TPanelCollection() {
  // Panels and items hold shared trackers: they let go of them here, before the model that
  // outlives the list frees the collection.
  for (TTorrentPanel* p : fLent) delete p;
  for (TTorrentPanel* p : fSpare) delete p;
  fLent.clear();
  fSpare.clear();
  for (const auto& item : fItems) ForgetTorrentItem(item.get());
  fItems.clear();
}

// ---- layout and scrolling ----

void TPanelCollection::resizeEvent(QResizeEvent* aEvent) {
  TPanel::resizeEvent(aEvent);
  LayoutPanels();
}

// The inner panel covers the list less its margin of 1 and a padding of 2 at the top and
// the bottom; the content spans its width (less the scroll bar when shown) and keeps its
// own height and vertical position.
void TPanelCollection::LayoutPanels() {
  fRelayoutDue = false;
  fInner->setGeometry(1, 1, std::max(0, width() - 2), std::max(0, height() - 2));
  const int viewport = std::max(0, fInner->height() - 4);
  const bool bar = viewport < fContentHeight;
  fScrollBar->setGeometry(fInner->width() - kScrollBarWidth - 1, 3, kScrollBarWidth,
                          std::max(0, viewport - 2));
  const int contentWidth = std::max(0, fInner->width() - (bar ? kScrollBarWidth + 1 : 0));
  const int y = fContent->y();
  if (fContent->width() != contentWidth || fContent->height() != fContentHeight)
    fContent->setGeometry(0, y, contentWidth, fContentHeight);
  ContentResize();
  LendPanels();
}

void TPanelCollection::ContentResize() {
  const int viewport = std::max(0, fInner->height() - 4);
  const bool show = viewport < fContentHeight;
  if (show) {
    fScrollBar->setPageStep(viewport);
    fScrollBar->setMaximum(fContentHeight - viewport);
  } else {
    fScrollBar->setValue(0);
  }
  if (fScrollBar->isVisible() != show) {
    fScrollBar->setVisible(show);
    LayoutPanels();
  }
}

void TPanelCollection::ScrollBarChange(int aValue) {
  fContent->move(0, 2 - aValue);
  // Torrents that scroll in are read at once, quiet ones included.
  if (LendPanels() && fModel->TorrentCollection()) fModel->StartRefresh();
}

bool TPanelCollection::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == fContent && aEvent->type() == QEvent::Wheel) {
    fScrollBar->setValue(fScrollBar->value() - static_cast<QWheelEvent*>(aEvent)->angleDelta().y());
    return true;
  }
  return TPanel::eventFilter(aWatched, aEvent);
}

std::vector<TTorrentPanel*> TPanelCollection::PanelsOnScreen() const {
  std::vector<TTorrentPanel*> panels(fLent);
  std::sort(panels.begin(), panels.end(), [](const TTorrentPanel* a, const TTorrentPanel* b) {
    return a->Item()->row->index > b->Item()->row->index;
  });
  return panels;
}

bool TPanelCollection::InView(const TTorrentPanel* aPanel) const {
  if (!aPanel->Item() || aPanel->isHidden()) return false;
  const int top = aPanel->y() + fContent->y();
  const int viewport = fInner->height();
  return top < viewport && top + aPanel->height() > 0;
}

// ---- lending panels ----

TTorrentPanel* TPanelCollection::TakeSparePanel() {
  if (!fSpare.empty()) {
    TTorrentPanel* p = fSpare.back();
    fSpare.pop_back();
    return p;
  }
  return MakePanel();
}

TTorrentPanel* TPanelCollection::MakePanel() {
  // A press on a panel makes its torrent the keyboard's one as well.
  auto* p =
      new TTorrentPanel(fContent, ++fLastUsedID, F_Bla1, [this](TTorrentPanel* aPanel, QMouseEvent* aEvent) {
        if (aPanel->Item() && fCurrent != aPanel->Item()) {
          fCurrent = aPanel->Item();
          ShowKeyboardRing();
          NotifyCurrent();
        }
        if (fPanelMouseEvent) fPanelMouseEvent(aPanel, aEvent);
      });
  ++fPanelsMade;
  // A lent panel reports for the torrent it shows at the moment of the click.
  connect(p, &TTorrentPanel::DeleteClicked, this, [this](TTorrentPanel* aPanel) {
    if (aPanel->Item() && aPanel->TorrentTracker())
      emit DeleteAsked(aPanel->TorrentTracker(), aPanel->TorrentName());
  });
  p->SetOnStartStop([this](QObject*, TTorrentPanel* aPanel, TStartStop aAction) {
    return !FOnStartStopEvent || FOnStartStopEvent(this, aPanel, aAction);
  });
  return p;
}

void TPanelCollection::PrepareSpares() {
  const int rows = std::max(0, fInner->height()) / TTorrentPanel::kHeight + 1 + 2 * kMarginRows;
  if (static_cast<int>(fSpare.size() + fLent.size()) >= rows) return;
  // One panel per turn of the event loop: the first ones cost the style's images.
  TTorrentPanel* p = MakePanel();
  p->ensurePolished();
  fSpare.push_back(p);
  QTimer::singleShot(0, this, &TPanelCollection::PrepareSpares);
}

// The rows in view, and kMarginRows either side, get panels; panels of rows further away go
// back to the spares. A panel that stays keeps everything it shows.
bool TPanelCollection::LendPanels() {
  if (fLending) return false;
  fLending = true;
  bool lent = false;
  const int count = PanelsCount();
  const int h = TTorrentPanel::kHeight;
  const int top = -fContent->y();
  const int firstRow = std::max(0, top / h - kMarginRows);
  const int lastRow = std::min(count - 1, (top + std::max(0, fInner->height())) / h + kMarginRows);
  const int w = fContent->width();
  for (size_t i = 0; i < fLent.size();) {
    TTorrentPanel* p = fLent[i];
    const int row = RowOf(*p->Item());
    if (row < firstRow || row > lastRow) {
      p->hide();
      fModel->SetInView(*p->Item()->row, false);
      p->Bind(nullptr);
      fSpare.push_back(p);
      fLent[i] = fLent.back();
      fLent.pop_back();
      continue;
    }
    if (p->y() != row * h || p->width() != w) p->setGeometry(0, row * h, w, h);
    ++i;
  }
  for (int row = firstRow; row <= lastRow; ++row) {
    TPanelItem& item = *fItems[static_cast<size_t>(count - 1 - row)];
    if (item.panel) continue;
    TTorrentPanel* p = TakeSparePanel();
    if (p->y() != row * h || p->width() != w) p->setGeometry(0, row * h, w, h);
    p->Bind(&item);
    fModel->SetInView(*item.row, true);
    fLent.push_back(p);
    p->show();
    lent = true;
  }
  fLending = false;
  ShowKeyboardRing();
  return lent;
}

// ---- keyboard ----

void TPanelCollection::SetCurrentIndex(int Index) {
  if (Index < 0 || Index >= PanelsCount()) return;
  fCurrent = fItems[static_cast<size_t>(Index)].get();
  ScrollTo(Index);
  ShowKeyboardRing();
  NotifyCurrent();
}

QRect TPanelCollection::ItemRect(int Index) const {
  Item(Index);  // throws for an index out of the list
  const TPanelItem& item = *fItems[static_cast<size_t>(Index)];
  const QPoint origin = fContent->mapTo(this, QPoint(0, RowOf(item) * TTorrentPanel::kHeight));
  return QRect(origin, QSize(fContent->width(), TTorrentPanel::kHeight));
}

void TPanelCollection::ShowKeyboardRing() {
  const bool shown = fKeyboardRing && hasFocus();
  for (TTorrentPanel* p : fLent) p->SetKeyboardRing(shown && p->Item() == fCurrent);
}

void TPanelCollection::NotifyCurrent() {
  if (!fCurrent || !hasFocus() || !ReaderListens()) return;
  // The list's reader interface makes the item of a torrent when first asked for it.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
  QAccessibleInterface* item = list ? list->child(RowOf(*fCurrent)) : nullptr;
  if (!item || item->object() || item->role() != QAccessible::ListItem) return;
  if (fToldCurrent != fCurrent) {
    QAccessible::State changed;
    changed.selected = true;
    changed.focused = true;
    if (fToldCurrent && fToldCurrent->accessibleId != 0)
      if (QAccessibleInterface* was = QAccessible::accessibleInterface(fToldCurrent->accessibleId)) {
        QAccessibleStateChangeEvent left(was, changed);
        TellReader(left);
      }
    fToldCurrent = fCurrent;
    QAccessibleStateChangeEvent came(item, changed);
    TellReader(came);
  }
  QAccessibleEvent focus(item, QAccessible::Focus);
  TellReader(focus);
}

void TPanelCollection::NotifyItemChanged(const TTorrentRow& aRow) {
  const TPanelItem* listed = ItemOf(aRow);
  if (!listed || listed->accessibleId == 0 || !ReaderListens()) return;
  QAccessibleInterface* item = QAccessible::accessibleInterface(listed->accessibleId);
  if (!item) return;
  // The item gives the name a reader was last told as its user text.
  if (aRow.tracker && item->text(QAccessible::UserText) != aRow.tracker->Name()) {
    QAccessibleEvent name(item, QAccessible::NameChanged);
    TellReader(name);
  }
  QAccessibleEvent description(item, QAccessible::DescriptionChanged);
  TellReader(description);
}

int TPanelCollection::IndexOfItem(const TPanelItem* aItem) const {
  if (!aItem || !aItem->row) return -1;
  const int index = aItem->row->index;
  return index >= 0 && index < PanelsCount() && fItems[static_cast<size_t>(index)].get() == aItem ? index
                                                                                                  : -1;
}

void TPanelCollection::NotifyCount() {
  if (fCurrentMoved) {
    fCurrentMoved = false;
    ShowKeyboardRing();
    NotifyCurrent();
  }
  if (!ReaderListens()) return;
  QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
  TellReader(reorder);
  QAccessibleEvent count(this, QAccessible::DescriptionChanged);
  TellReader(count);
}

void TPanelCollection::focusInEvent(QFocusEvent* aEvent) {
  TPanel::focusInEvent(aEvent);
  if (aEvent->reason() != Qt::PopupFocusReason && aEvent->reason() != Qt::ActiveWindowFocusReason)
    fKeyboardRing = TKeyboardFocus::Shown(this);
  if (!fCurrent && PanelsCount() > 0) {
    // The first torrent in view.
    const int row = std::clamp(fScrollBar->value() / TTorrentPanel::kHeight, 0, PanelsCount() - 1);
    fCurrent = fItems[static_cast<size_t>(IndexOfRow(row))].get();
  }
  ShowKeyboardRing();
  // Qt tells of the list's focus once this event is through: the torrent follows it, so a
  // reader ends on the torrent.
  QMetaObject::invokeMethod(this, &TPanelCollection::NotifyCurrent, Qt::QueuedConnection);
}

void TPanelCollection::focusOutEvent(QFocusEvent* aEvent) {
  TPanel::focusOutEvent(aEvent);
  if (aEvent->reason() != Qt::PopupFocusReason && aEvent->reason() != Qt::ActiveWindowFocusReason)
    fKeyboardRing = false;
  ShowKeyboardRing();
}

void TPanelCollection::keyPressEvent(QKeyEvent* aEvent) {
  const int count = PanelsCount();
  const Qt::KeyboardModifiers mods = aEvent->modifiers() & ~Qt::KeypadModifier;
  const int key = aEvent->key();
  const bool menu = key == Qt::Key_Menu || (key == Qt::Key_F10 && mods == Qt::ShiftModifier);
  if (count == 0 || (mods != Qt::NoModifier && !menu)) {
    TPanel::keyPressEvent(aEvent);
    return;
  }
  const int page = std::max(1, (fInner->height() - 4) / TTorrentPanel::kHeight);
  const int row = fCurrent ? RowOf(*fCurrent) : 0;
  int target = -1;
  switch (key) {
    case Qt::Key_Up:
      target = std::max(0, row - 1);
      break;
    case Qt::Key_Down:
      target = std::min(count - 1, row + 1);
      break;
    case Qt::Key_PageUp:
      target = std::max(0, row - page);
      break;
    case Qt::Key_PageDown:
      target = std::min(count - 1, row + page);
      break;
    case Qt::Key_Home:
      target = 0;
      break;
    case Qt::Key_End:
      target = count - 1;
      break;
    default:
      break;
  }
  fKeyboardRing = true;
  if (target >= 0) {
    SetCurrentIndex(IndexOfRow(target));
    aEvent->accept();
    return;
  }
  if (!fCurrent) SetCurrentIndex(IndexOfRow(row));
  // The current torrent is in view: its panel acts as its buttons would.
  ScrollTo(fCurrent->row->index);
  TTorrentPanel* panel = fCurrent->panel;
  if (!panel || aEvent->isAutoRepeat()) {
    aEvent->accept();
    return;
  }
  ShowKeyboardRing();
  switch (key) {
    case Qt::Key_Space:
      if (panel->StartStopShown()) panel->DoBStopResumeClick();
      break;
    case Qt::Key_Delete:
      panel->DoBDeleteClick();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      panel->DoBFilesClick();
      if (panel->FilesPanel()->isVisible()) panel->FilesPanel()->FocusFiles();
      break;
    default:
      if (!menu) {
        TPanel::keyPressEvent(aEvent);
        return;
      }
      emit MenuAsked(panel);
      break;
  }
  aEvent->accept();
}

TTorrentPanel* TPanelCollection::ScrollTo(int Index) {
  Item(Index);  // throws for an index out of the list
  const TPanelItem& item = *fItems[static_cast<size_t>(Index)];
  const int y = RowOf(item) * TTorrentPanel::kHeight;
  const int viewport = std::max(0, fInner->height() - 4);
  const int value = fScrollBar->value();
  if (y < value)
    fScrollBar->setValue(y);
  else if (y + TTorrentPanel::kHeight > value + viewport)
    fScrollBar->setValue(y + TTorrentPanel::kHeight - viewport);
  return item.panel;
}

// ---- items ----

TPanelItem* TPanelCollection::ItemOf(const TTorrentRow& aRow) const {
  const auto at = static_cast<std::size_t>(aRow.index);
  return at < fItems.size() && fItems[at]->row == &aRow ? fItems[at].get() : nullptr;
}

// The model's new row gets its item here; its panel comes with the next layout.
void TPanelCollection::AppendItem(const TTorrentRow& aRow) {
  auto item = std::make_unique<TPanelItem>();
  item->model = fModel;
  item->row = &fModel->Row(aRow.index);
  fItems.push_back(std::move(item));
  fContentHeight += TTorrentPanel::kHeight;
  if (fFilling) return;  // laid out once the whole collection is in
  // A torrent added afterwards stands on top, in view.
  fScrollBar->setValue(0);
  LayoutPanels();
  NotifyCount();
}

bool TPanelCollection::FillPanelsFromDB() {
  fScrollBar->setValue(0);
  if (fModel->TorrentCollection())
    fItems.reserve(fItems.size() + static_cast<std::size_t>(fModel->TorrentCollection()->Count()));
  fFilling = true;
  fModel->BeginListing();
  const bool result = fModel->AppendCollection();  // an item per row with RowAppended
  EndFill();
  return result;
}

struct TPanelCollection::TFill {
  std::vector<TTorrentTrackerPtr> torrents;  // the collection's when the fill began
  std::size_t next = 0;
  bool listed = false;
  int sliceMs = 0;
  std::function<void(bool)> done;
};

void TPanelCollection::FillPanelsFromDBInSlices(std::function<void(bool)> aDone, int aSliceMs) {
  auto fill = std::make_shared<TFill>();
  fill->done = std::move(aDone);
  fill->sliceMs = std::max(0, aSliceMs);
  fFilling = true;
  fModel->BeginListing();
  QTimer::singleShot(0, this, [this, fill] {
    fScrollBar->setValue(0);
    if (fModel->TorrentCollection()) fill->torrents = fModel->TorrentCollection()->Items();
    fItems.reserve(fItems.size() + fill->torrents.size());
    FillSlice(fill);
  });
}

void TPanelCollection::FillSlice(std::shared_ptr<TFill> aFill) {
  QElapsedTimer slice;
  slice.start();
  aFill->next = fModel->AppendTorrents(
      aFill->torrents, aFill->next, [&slice, ms = aFill->sliceMs] { return slice.elapsed() >= ms; },
      aFill->listed);
  if (aFill->next < aFill->torrents.size()) {
    QTimer::singleShot(kFillRestMs, this, [this, aFill] { FillSlice(aFill); });
    return;
  }
  EndFill();
  // An empty collection lists nothing and is filled all the same. What waits for the fill
  // (the first refresh) starts after a rest of its own.
  const bool result = aFill->torrents.empty() || aFill->listed;
  QTimer::singleShot(kFillRestMs, this, [aFill, result] {
    if (aFill->done) aFill->done(result);
  });
}

void TPanelCollection::EndFill() {
  fFilling = false;
  fModel->EndListing();  // torrents added meanwhile join on top
  LayoutPanels();
  NotifyCount();
}

void TPanelCollection::TakeItem(TPanelItem* aItem) {
  if (fToldCurrent == aItem) fToldCurrent = nullptr;
  ForgetTorrentItem(aItem);
  if (fCurrent == aItem) {
    fCurrentMoved = true;
    // The keyboard goes on with the torrent that takes the row, or the one above at the end.
    const int row = RowOf(*aItem);
    fCurrent = nullptr;
    if (PanelsCount() > 1) {
      const int next = row < PanelsCount() - 1 ? row + 1 : row - 1;
      fCurrent = fItems[static_cast<size_t>(IndexOfRow(next))].get();
    }
  }
  if (TTorrentPanel* p = aItem->panel) {
    p->hide();
    p->Bind(nullptr);
    fLent.erase(std::remove(fLent.begin(), fLent.end(), p), fLent.end());
    fSpare.push_back(p);
  }
  // The model renumbers its rows once this one has gone.
  fItems.erase(fItems.begin() + aItem->row->index);
  fContentHeight = std::max(0, fContentHeight - TTorrentPanel::kHeight);
}

const TTorrentRow& TPanelCollection::Item(int Index) const {
  if (Index < 0 || Index >= PanelsCount())
    throw std::out_of_range(QStringLiteral("There are no TTorrentPanel with index = %1 in TPanelCollection")
                                .arg(Index)
                                .toStdString());
  return *fItems[static_cast<size_t>(Index)]->row;
}

TTorrentPanel* TPanelCollection::GetTorrentPanel(int Index) const {
  Item(Index);  // throws for an index out of the list
  return fItems[static_cast<size_t>(Index)]->panel;
}

TTorrentPanel* TPanelCollection::PanelOf(const TTorrentTracker* aTorrent) const {
  const TTorrentRow* row = fModel->Find(aTorrent);
  const TPanelItem* item = row ? ItemOf(*row) : nullptr;
  return item ? item->panel : nullptr;
}

std::vector<TTorrentTrackerPtr> TPanelCollection::TrackersTopFirst() const {
  std::vector<TTorrentTrackerPtr> trackers;
  trackers.reserve(fItems.size());
  for (auto r = fItems.rbegin(); r != fItems.rend(); ++r) trackers.push_back((*r)->row->tracker);
  return trackers;
}

void TPanelCollection::ShowRowStatus(const TTorrentRow& aRow) {
  const TPanelItem* item = ItemOf(aRow);
  if (item && item->panel) item->panel->ShowRow();
  NotifyItemChanged(aRow);
}

// The model has given each changed torrent its new figures and state; a panel showing one
// paints them. Torrents deleted meanwhile are no longer found and drop out. A refresh may
// report every torrent of a long list: each change is looked up among the few rows with
// panels, not in the whole list.
void TPanelCollection::ApplyChanges(const TRefreshChanges& aChanges) {
  if (fLent.empty() || aChanges.empty()) return;
  std::vector<std::pair<std::uint64_t, TTorrentPanel*>> shown;  // by the row's number
  shown.reserve(fLent.size());
  for (TTorrentPanel* p : fLent)
    if (p->Item()) shown.emplace_back(p->Item()->row->refresh.serial, p);
  std::sort(shown.begin(), shown.end());
  for (const TRefreshChange& c : aChanges) {
    const auto at = std::lower_bound(shown.begin(), shown.end(), std::make_pair(c.row, nullptr),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (at == shown.end() || at->first != c.row) continue;
    // The panel may have been lent to another torrent by an earlier change's painting.
    TTorrentPanel* p = at->second;
    if (p->Item() && p->Item()->row->refresh.serial == c.row) p->RefreshDatas();
  }
}
