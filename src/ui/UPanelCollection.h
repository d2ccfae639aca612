// The torrent list of the main window (TPanelCollection): an item per row of the model, panels
// only for those in view, the model's changes painted on them, and what the user did passed on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QString>

#include "components/FMX_Controls.h"
#include "torrent/UPanelRefresher.h"
#include "torrent/UTorrent.h"
#include "torrent/UTorrentListModel.h"
#include "ui/UTorrentPanel.h"

class QScrollBar;
class TBitmapListAnimation;

// The scrolling list of torrents in the main window, newest at the top, 68 pixels each.
//
// Every row of the model (a torrent, its state and the figures it shows) has an item here;
// only the items in view and a row either side have a panel. Panels are lent: one that
// scrolls out of view goes to the spares and shows the next torrent that scrolls in, so the
// list keeps about as many panels as fit on the screen, whatever the number of torrents.
//
// Who talks to whom: the program (app/) makes the TTorrentListModel and lends it to the main
// window, which makes this list over it; the model holds the torrent collection, the refresh
// worker and the run's totals, and outlives the window and the list. The window sends every
// command to the model (add, delete, the bulk commands, the refresh); the list sends none of
// them. It shows the rows as they come and go (RowAppended, RowRemoving) and change
// (StatusChanged, TorrentsChanged), tells the model which rows have panels (those are read at
// every refresh) and passes on what the user did: DeleteAsked and MenuAsked to the window,
// the start/stop veto (SetOnStartStopEvent) before a panel pauses or resumes its torrent
// through the model. A tick that changed nothing touches no widget.
class TPanelCollection : public TPanel {
  Q_OBJECT

 public:
  // aModel is the program's (lent through the window) and must outlive the list.
  TPanelCollection(QObject* Owner, QWidget* AParent, TTorrentListModel& aModel,
                   const TBitmapListAnimation* aniBla, TPanelMouseEvent PanelMouseEvent);
  // Frees the panels and lets go of the torrents; the model and its collection stay.
  ~TPanelCollection() override;

  // An item per stored torrent, oldest first, so the newest stands at the top. False when
  // there were torrents and not one could be listed.
  bool FillPanelsFromDB();
  // The same in slices of about aSliceMs each (at least one torrent), from the event loop:
  // between two slices the main thread rests kFillRestMs, so what waits for it (input,
  // painting, the engine's hand-backs) gets its turn. aDone gets the result once all are
  // in, and the list is laid out then. Torrents added meanwhile (the model's Add) follow the
  // stored ones. A torrent added once the list is filled scrolls the list back to its top.
  void FillPanelsFromDBInSlices(std::function<void(bool)> aDone, int aSliceMs = 8);
  static constexpr int kFillRestMs = 1;
  // The stored torrents are coming in (FillPanelsFromDBInSlices).
  bool Filling() const { return fFilling; }

  int PanelsCount() const { return static_cast<int>(fItems.size()); }
  // The torrent with that index in the order they were added (oldest first).
  // Throws std::out_of_range "There are no TTorrentPanel with index = N in TPanelCollection".
  const TTorrentRow& Item(int Index) const;
  // The list's item of the torrent with that index, null out of the list.
  TPanelItem* ItemAt(int Index) const {
    return Index >= 0 && Index < PanelsCount() ? fItems[static_cast<size_t>(Index)].get() : nullptr;
  }
  // The index of aItem, -1 for null or an item of another list; aItem must not have gone
  // (a screen reader's item goes before its torrent's item does).
  int IndexOfItem(const TPanelItem* aItem) const;
  // The panel of item Index, null while the torrent is out of view. Throws as Item.
  TTorrentPanel* GetTorrentPanel(int Index) const;
  // The panel showing aTorrent, null while it is out of view or not in the list.
  TTorrentPanel* PanelOf(const TTorrentTracker* aTorrent) const;
  // The trackers in display order, top first.
  std::vector<TTorrentTrackerPtr> TrackersTopFirst() const;
  // Scrolls so that item Index stands in view; its panel.
  TTorrentPanel* ScrollTo(int Index);

  // The model the list shows.
  TTorrentListModel& Model() const { return *fModel; }
  const TPanelCollectionSSEvent& OnStartStopEvent() const { return FOnStartStopEvent; }
  void SetOnStartStopEvent(const TPanelCollectionSSEvent& aValue) { FOnStartStopEvent = aValue; }

  QWidget* Content() const { return fContent; }
  QScrollBar* ScrollBar() const { return fScrollBar; }
  // The panels lent out, in display order, top first.
  std::vector<TTorrentPanel*> PanelsOnScreen() const;
  // A panel lies (partly) inside the visible part of the list.
  bool InView(const TTorrentPanel* aPanel) const;
  // Panels made so far, lent out or spare.
  int PanelsMade() const { return fPanelsMade; }
  // The keyboard's torrent: the arrow keys move it, Space pauses or resumes it, Delete asks
  // to delete it, Return opens its files and the menu key or Shift+F10 its menu. -1 while the
  // list is empty. A press on a panel makes its torrent the current one.
  int CurrentIndex() const { return fCurrent ? fCurrent->row->index : -1; }
  // Makes item Index the current one and scrolls it into view.
  void SetCurrentIndex(int Index);
  // The panel of the current torrent (it is in view once it is current); null without one.
  TTorrentPanel* CurrentPanel() const { return fCurrent ? fCurrent->panel : nullptr; }
  // Where item Index stands (in the list's coordinates), in view or not.
  QRect ItemRect(int Index) const;
  // Row Index in display order, top first, to item index and back.
  int IndexOfRow(int aRow) const { return PanelsCount() - 1 - aRow; }

  // Makes and styles ahead of need the panels a full view takes, so the list fills at once
  // when the torrents come: meant for while the main thread waits for them.
  void PrepareSpares();

 signals:
  // The user clicked the delete button of the panel showing aTorrent (named aName); the
  // window asks and then has the model delete it.
  void DeleteAsked(const TTorrentTrackerPtr& aTorrent, const QString& aName);
  // A refresh found aTorrent stopped by an error (a full disk) that it was not stopped by
  // before; aText says so in the user's words. Once per error: a resume that clears it, and
  // a refresh that sees it cleared, let the next one be told.
  void StoppedByError(const TTorrentTrackerPtr& aTorrent, const QString& aText);
  // The menu key or Shift+F10 on the current torrent: its panel's menu is wanted.
  void MenuAsked(TTorrentPanel* aPanel);

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  void focusInEvent(QFocusEvent* aEvent) override;
  void focusOutEvent(QFocusEvent* aEvent) override;

 private:
  // The model appended aRow: the list gives it an item (and lays out, unless filling).
  void AppendItem(const TTorrentRow& aRow);
  // The item of a row of the model, null before the list has it.
  TPanelItem* ItemOf(const TTorrentRow& aRow) const;
  void TakeItem(TPanelItem* aItem);
  // The model changed a torrent's state: its panel, if it has one, switches.
  void ShowRowStatus(const TTorrentRow& aRow);
  void ApplyChanges(const TRefreshChanges& aChanges);
  TTorrentPanel* TakeSparePanel();
  TTorrentPanel* MakePanel();
  // True when a torrent got a panel.
  bool LendPanels();
  int RowOf(const TPanelItem& aItem) const { return PanelsCount() - 1 - aItem.row->index; }
  void LayoutPanels();
  void ContentResize();
  void ScrollBarChange(int aValue);

  QWidget* fInner;
  QWidget* fContent;
  QScrollBar* fScrollBar;
  TPanelMouseEvent fPanelMouseEvent;
  const TBitmapListAnimation* F_Bla1;
  std::uint16_t fLastUsedID = 0;
  TTorrentListModel* fModel;
  TPanelCollectionSSEvent FOnStartStopEvent;

  std::vector<std::unique_ptr<TPanelItem>> fItems;  // an item per row of the model, in its order
  std::vector<TTorrentPanel*> fLent;                // panels showing an item
  std::vector<TTorrentPanel*> fSpare;               // panels hidden, waiting to be lent
  // Shows the ring on the current torrent's panel while the keyboard is at the list.
  void ShowKeyboardRing();
  // Tells a screen reader which torrent is current: the focus moves to its item (the list's
  // focus comes first when the list has just got it), and the items that gained and lost
  // being current say so.
  void NotifyCurrent();
  // Tells a screen reader that the item of aRow reads otherwise now (name, state).
  void NotifyItemChanged(const TTorrentRow& aRow);
  // Tells a screen reader that torrents came or went.
  void NotifyCount();

  TPanelItem* fCurrent = nullptr;
  TPanelItem* fToldCurrent = nullptr;  // the item a screen reader was last told is current
  bool fCurrentMoved = false;          // its torrent left: the current one is told once laid out
  bool fKeyboardRing = false;
  int fPanelsMade = 0;
  int fContentHeight = 0;
  bool fLending = false;
  bool fFilling = false;  // the stored torrents are coming in
  // One slice of FillPanelsFromDBInSlices; at the end, the rest of the fill.
  struct TFill;
  void FillSlice(std::shared_ptr<TFill> aFill);
  void EndFill();
  bool fRelayoutDue = false;  // rows went: a layout is on its way
};
