#include "ui/UPanelCollection.h"

#include <algorithm>
#include <stdexcept>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "common/u_wmadExcept.h"
#include "platform/TCrashReport.h"
#include "ui/UBitmapListAnimation.h"

namespace {

constexpr int kScrollBarWidth = 10;

void SetPt(const QString& aName, const QString& aValue) {
  if (wTrace) wTrace->SetPt(aName, aValue, true);
}

QString ExceptionText(const std::exception& e) {
  return QStringLiteral("Exception(%1)").arg(QString::fromLocal8Bit(e.what()));
}

}  // namespace

TPanelCollection::TPanelCollection(QObject*, QWidget* AParent, const TBitmapListAnimation* aniBla,
                                   TPanelMouseEvent PanelMouseEvent)
    : TPanel(AParent, QStringLiteral("PanelCollection")),
      fPanelMouseEvent(std::move(PanelMouseEvent)),
      F_Bla1(aniBla) {
  SetStyleLookup(QStringLiteral("backgroundstyle"));
  fInner = new QWidget(this);
  fInner->setObjectName(QStringLiteral("PanelCollectionInner"));
  fScrollBar = new QScrollBar(Qt::Vertical, fInner);
  fScrollBar->setObjectName(QStringLiteral("fScrollBar"));
  fScrollBar->hide();
  connect(fScrollBar, &QScrollBar::valueChanged, this, &TPanelCollection::ScrollBarChange);
  fContent = new QWidget(fInner);
  fContent->setObjectName(QStringLiteral("fContent"));
  fContent->installEventFilter(this);
  LayoutPanels();
}

TPanelCollection::~TPanelCollection() {
  StopRefresh();
  // Panels hold shared trackers: they go before the collection that ends the run.
  for (TTorrentPanel* p : fPanels) delete p;
  fPanels.clear();
  fTorrentCollection.reset();
}

void TPanelCollection::SetTorrentCollection(std::unique_ptr<TTorrentCollection> aValue) {
  fTorrentCollection = std::move(aValue);
}

std::uint16_t TPanelCollection::NextID() {
  return ++fLastUsedID;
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
  fInner->setGeometry(1, 1, std::max(0, width() - 2), std::max(0, height() - 2));
  const int viewport = std::max(0, fInner->height() - 4);
  const bool bar = viewport < fContentHeight;
  fScrollBar->setGeometry(fInner->width() - kScrollBarWidth - 1, 3, kScrollBarWidth,
                          std::max(0, viewport - 2));
  const int contentWidth = std::max(0, fInner->width() - (bar ? kScrollBarWidth + 1 : 0));
  const int y = fContent->y();
  const bool widthChanged = fContent->width() != contentWidth;
  if (widthChanged || fContent->height() != fContentHeight)
    fContent->setGeometry(0, y, contentWidth, fContentHeight);
  ContentResize();
  if (widthChanged)
    for (TTorrentPanel* p : fPanels) p->resize(contentWidth, p->height());
  ShowPanelsInView();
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
  ShowPanelsInView();
}

bool TPanelCollection::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == fContent && aEvent->type() == QEvent::Wheel) {
    fScrollBar->setValue(fScrollBar->value() - static_cast<QWheelEvent*>(aEvent)->angleDelta().y());
    return true;
  }
  return TPanel::eventFilter(aWatched, aEvent);
}

std::vector<TTorrentPanel*> TPanelCollection::PanelsOnScreen() const {
  return std::vector<TTorrentPanel*>(fPanels.rbegin(), fPanels.rend());
}

bool TPanelCollection::InView(const TTorrentPanel* aPanel) const {
  const int top = aPanel->y() + fContent->y();
  const int viewport = fInner->height();
  return top < viewport && top + aPanel->height() > 0;
}

// ---- panels ----

TTorrentPanel* TPanelCollection::PlacePanel(const TTorrentTrackerPtr& aTorrent, bool aFromDB,
                                            TTorrentPanel* aMade) {
  fScrollBar->setValue(0);
  TTorrentPanel* panel = aMade ? aMade : new TTorrentPanel(fContent, NextID(), F_Bla1, fPanelMouseEvent);
  try {
    panel->SetOnBeforeDelete(BeforePanelsDeleteEvent);
    panel->fParentCollection = this;
    panel->SetTorrentTracker(aTorrent);
    panel->setProperty("styleLookup", QStringLiteral("panelstyle"));
    if (aFromDB)
      panel->SetStatus(aTorrent->IsPaused() ? TDownloadStatus::dsPaused : TDownloadStatus::dsCheck);
    else
      panel->fStatus = TDownloadStatus::dsCheck;
    panel->RefreshDatas();
    fPanels.push_back(panel);
    fContentHeight += panel->height();
    panel->resize(fContent->width(), panel->height());
    if (!fStackDeferred) Restack();
    return panel;
  } catch (const std::exception&) {
    fPanels.erase(std::remove(fPanels.begin(), fPanels.end(), panel), fPanels.end());
    delete panel;
    return nullptr;
  }
}

TTorrentPanel* TPanelCollection::AddPanel(const TTorrentTrackerPtr& aTorrent) {
  if (!aTorrent) return nullptr;
  return PlacePanel(aTorrent, false);
}

TTorrentPanel* TPanelCollection::AddPanel(const QString& PathToTorrent, const QString& DestPath) {
  if (!fTorrentCollection) return nullptr;
  fScrollBar->setValue(0);
  auto* panel = new TTorrentPanel(fContent, NextID(), F_Bla1, fPanelMouseEvent);
  TTorrentTrackerPtr tracker;
  try {
    tracker = fTorrentCollection->AddTorrent(PathToTorrent, DestPath);
  } catch (const std::exception&) {
    tracker = nullptr;
  }
  if (!tracker) {
    delete panel;
    return nullptr;
  }
  return PlacePanel(tracker, false, panel);
}

bool TPanelCollection::FillPanelsFromDB() {
  fScrollBar->setValue(0);
  if (!fTorrentCollection || fTorrentCollection->Count() == 0) return true;
  bool result = false;
  fStackDeferred = true;
  for (const TTorrentTrackerPtr& t : fTorrentCollection->Items())
    if (PlacePanel(t, true)) result = true;
  fStackDeferred = false;
  Restack();
  return result;
}

void TPanelCollection::FillPanelsFromDBInSlices(std::function<void(bool)> aDone, int aSliceMs) {
  fScrollBar->setValue(0);
  if (!fTorrentCollection || fTorrentCollection->Count() == 0) {
    aDone(true);
    return;
  }
  struct TState {
    std::vector<TTorrentTrackerPtr> items;
    size_t next = 0;
    bool result = false;
    std::function<void(bool)> done;
  };
  auto state = std::make_shared<TState>();
  state->items = fTorrentCollection->Items();
  state->done = std::move(aDone);
  // Panels are stacked once, when the last slice is in: each panel added on top would
  // otherwise move every panel below it again, slice after slice.
  auto step = std::make_shared<std::function<void()>>();
  *step = [this, state, step, aSliceMs]() {
    QElapsedTimer slice;
    slice.start();
    fStackDeferred = true;
    // Every slice makes at least one panel, so the fill always ends, whatever the slice time.
    for (bool first = true; state->next < state->items.size() && (first || slice.elapsed() < aSliceMs);
         first = false) {
      if (TTorrentPanel* p = PlacePanel(state->items[state->next], true)) {
        state->result = true;
        // Put where the final stacking will find it, so the last step moves next to nothing.
        const int below = static_cast<int>(state->items.size() - 1 - state->next);
        p->move(0, below * p->height());
      }
      ++state->next;
    }
    if (state->next < state->items.size()) {
      QTimer::singleShot(0, this, *step);
      return;
    }
    fStackDeferred = false;
    Restack();
    auto done = std::move(state->done);
    *step = nullptr;  // breaks the cycle of the step holding itself
    done(state->result);
  };
  QTimer::singleShot(0, this, *step);
}

void TPanelCollection::RemovePanel(TTorrentPanel* aPanel) {
  auto it = std::find(fPanels.begin(), fPanels.end(), aPanel);
  if (it == fPanels.end()) return;
  fPanels.erase(it);
  fContentHeight = std::max(0, fContentHeight - aPanel->height());
  Restack();
}

// The newest on top: panels stand in the reverse of the order they were made in.
void TPanelCollection::Restack() {
  LayoutPanels();
  int y = 0;
  const int w = fContent->width();
  for (auto r = fPanels.rbegin(); r != fPanels.rend(); ++r) {
    if ((*r)->y() != y || (*r)->width() != w) (*r)->setGeometry(0, y, w, (*r)->height());
    y += (*r)->height();
  }
  ShowPanelsInView();
}

// Only the panels in view are shown: a hidden panel takes no part in painting, and its
// look is worked out when it first comes into view.
void TPanelCollection::ShowPanelsInView() {
  for (TTorrentPanel* p : fPanels) {
    const bool show = InView(p);
    if (p->isHidden() == show) p->setVisible(show);
  }
}

TTorrentPanel* TPanelCollection::GetTorrentPanel(int Index) const {
  if (Index < 0 || Index >= PanelsCount())
    throw std::out_of_range(QStringLiteral("There are no TTorrentPanel with index = %1 in TPanelCollection")
                                .arg(Index)
                                .toStdString());
  return fPanels[static_cast<size_t>(Index)];
}

// ---- bulk commands ----

void TPanelCollection::PauseAll() {
  for (TTorrentPanel* p : std::vector<TTorrentPanel*>(fPanels)) {
    if (!p->TorrentTracker()) continue;
    // A torrent stopped by an error shows as paused and is stopped for good here too.
    const bool stoppedByError = p->DownloadStatus() == TDownloadStatus::dsPaused &&
                                p->TorrentTracker()->HasError() && !p->TorrentTracker()->IsPaused();
    if (p->DownloadStatus() != TDownloadStatus::dsDownloading && !stoppedByError) continue;
    p->TorrentTracker()->PauseTorrent();
    p->SetStatus(TDownloadStatus::dsPaused);
  }
}

void TPanelCollection::ResumeAll() {
  for (TTorrentPanel* p : std::vector<TTorrentPanel*>(fPanels)) {
    if (p->DownloadStatus() != TDownloadStatus::dsPaused || !p->TorrentTracker()) continue;
    const TTorrentTrackerPtr& t = p->TorrentTracker();
    t->ResumeTorrent();
    p->SetStatus(t->DownSize() == t->TotalSize() ? TDownloadStatus::dsUploading
                                                 : TDownloadStatus::dsDownloading);
  }
}

bool TPanelCollection::DeleteAll(int aRg) {
  if (aRg != 1 && aRg != 2) return true;
  const TTorrentDeleteMode mode =
      aRg == 1 ? TTorrentDeleteMode::tdmTorrentAndFiles : TTorrentDeleteMode::tdmTorrent;
  // No refresh may hand back figures of panels that are about to go.
  StopRefresh();
  if (fTorrentCollection) fTorrentCollection->SetAllDeleteFlag(true);
  bool result = true;
  try {
    while (!fPanels.empty()) {
      TTorrentPanel* p = fPanels.front();
      fPanels.erase(fPanels.begin());
      try {
        if (fTorrentCollection && p->TorrentTracker())
          fTorrentCollection->DeleteTorrent(p->TorrentTracker(), mode);
      } catch (const std::exception& e) {
        SetPt(QStringLiteral("wLVL_ALL_DEL"), ExceptionText(e));
      }
      p->hide();
      p->deleteLater();
    }
    fContentHeight = 60;
    Restack();
  } catch (...) {
  }
  if (fTorrentCollection) {
    result = !fTorrentCollection->DeleteErrFlag();
    fTorrentCollection->SetAllDeleteFlag(false);
  }
  return result;
}

// ---- refresh ----

void TPanelCollection::RefreshPanelDatas_in_Thread() {
  if (f_ThFlag.load()) return;
  // Raised here, before the thread exists, so no tick or wait slips into the gap.
  f_ThFlag = true;
  FInnerRefreshDataFlag = true;
  JoinWorker();
  std::vector<TRefreshItem> items;
  items.reserve(fPanels.size());
  for (TTorrentPanel* p : fPanels) items.push_back({p->TorrentTracker(), p->DownloadStatus()});
  const std::uint64_t generation = fGeneration;
  fWorker = std::thread([this, items = std::move(items), generation, hook = BeforeWorkerPoll]() mutable {
    TCrashThreadGuard crashGuard;
    RefreshWorker(std::move(items), generation, hook);
  });
}

void TPanelCollection::RefreshWorker(std::vector<TRefreshItem> aItems, std::uint64_t aGeneration,
                                     const std::function<void()>& aBeforePoll) {
  TRefreshResult r;
  bool ok = true;
  try {
    if (aBeforePoll) aBeforePoll();
    using S = TDownloadStatus;
    for (const TRefreshItem& item : aItems) {
      if (item.status == S::dsInit || !item.tracker) continue;
      item.tracker->RefreshInfo();
      const TTrackerValues v = item.tracker->Values();
      r.downSizes.emplace_back(item.tracker->BaseID(), v.DownSize);
      r.upSize += v.UpSize;
      if (item.status == S::dsDownloading || item.status == S::dsPaused) r.downSpeed += v.DownSpeed;
      if (item.status == S::dsDownloading || item.status == S::dsPaused || item.status == S::dsUploading)
        r.upSpeed += v.UpSpeed;
    }
    if (fTorrentCollection) fTorrentCollection->calc_Counts();
  } catch (const std::exception& e) {
    // The totals keep their values; the next tick starts a new refresh.
    SetPt(QStringLiteral("wLVL_Refresh"), ExceptionText(e));
    ReportCurrentException(false);
    ok = false;
  } catch (...) {
    ReportCurrentException(false);
    ok = false;
  }
  QPointer<TPanelCollection> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, r = std::move(r), ok, aGeneration]() {
        if (!self) return;
        if (ok)
          self->RefreshDone(r, aGeneration);
        else if (aGeneration == self->fGeneration) {
          self->f_ThFlag = false;
          self->FInnerRefreshDataFlag = false;
        }
      },
      Qt::QueuedConnection);
}

void TPanelCollection::ApplyTotals(const TRefreshResult& aResult) {
  for (const auto& [id, down] : aResult.downSizes) {
    auto it = fRunDown.find(id);
    if (it == fRunDown.end())
      fRunDown.emplace(id, std::make_pair(down, down));
    else
      it->second.second = down;
  }
  long double runDown = 0;
  for (const auto& [id, readings] : fRunDown)
    if (readings.second > readings.first)
      runDown += static_cast<long double>(readings.second - readings.first);
  TotalRec.DownSize = TotalRec.hDownSize + runDown;
  TotalRec.UpSize = TotalRec.hUpSize + static_cast<long double>(aResult.upSize) + fRunUpSize;
  TotalRec.UpSpeed = aResult.upSpeed;
  TotalRec.DownSpeed = aResult.downSpeed;
  if (static_cast<long double>(TotalRec.UpSpeed) > TotalRec.maxUpSpeed)
    TotalRec.maxUpSpeed = TotalRec.UpSpeed;
  if (static_cast<long double>(TotalRec.DownSpeed) > TotalRec.maxDownSpeed)
    TotalRec.maxDownSpeed = TotalRec.DownSpeed;
}

void TPanelCollection::RefreshDone(const TRefreshResult& aResult, std::uint64_t aGeneration) {
  if (aGeneration != fGeneration) return;
  ApplyTotals(aResult);
  for (TTorrentPanel* p : std::vector<TTorrentPanel*>(fPanels)) {
    if (p->DownloadStatus() == TDownloadStatus::dsInit) continue;
    p->CheckStatus();
    if (InView(p)) p->RefreshDatas();
  }
  f_ThFlag = false;
  FInnerRefreshDataFlag = false;
}

void TPanelCollection::RefreshPanelDatas() {
  TRefreshResult r;
  using S = TDownloadStatus;
  for (TTorrentPanel* p : std::vector<TTorrentPanel*>(fPanels)) {
    if (p->DownloadStatus() == S::dsInit || !p->TorrentTracker()) continue;
    const TTorrentTrackerPtr& t = p->TorrentTracker();
    t->RefreshInfo();
    const TTrackerValues v = t->Values();
    r.downSizes.emplace_back(t->BaseID(), v.DownSize);
    r.upSize += v.UpSize;
    p->CheckStatus();
    const S s = p->DownloadStatus();
    const TTrackerValues now = t->Values();
    if (s == S::dsDownloading || s == S::dsPaused) r.downSpeed += now.DownSpeed;
    if (s == S::dsDownloading || s == S::dsPaused || s == S::dsUploading) r.upSpeed += now.UpSpeed;
    if (InView(p)) p->RefreshDatas();
  }
  if (fTorrentCollection) fTorrentCollection->calc_Counts();
  ApplyTotals(r);
}

void TPanelCollection::JoinWorker() {
  if (fWorker.joinable()) fWorker.join();
}

void TPanelCollection::StopRefresh() {
  JoinWorker();
  ++fGeneration;
  f_ThFlag = false;
  FInnerRefreshDataFlag = false;
}

void TPanelCollection::AddUploaded(long double aBytes) {
  if (aBytes <= 0) return;
  fRunUpSize += aBytes;
  TotalRec.UpSize += aBytes;
}
