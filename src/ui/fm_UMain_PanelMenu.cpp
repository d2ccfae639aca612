// The torrent panels' mouse handler and pop-up menu.
#include <chrono>
#include <thread>

#include <QMouseEvent>
#include <QTimer>

#include "common/TracePoint.h"
#include "common/u_wmadExcept.h"
#include "ui/UPanelCollection.h"
#include "ui/fm_UMain.h"
#include "ui/ppfm_PanelMenu.h"

namespace {

const QString kPoint1 = QStringLiteral("wLVL1");
const QString kPointRK = QStringLiteral("wLVL_RK");
const QString kPointLD = QStringLiteral("wLVL_LD");

void DeletePt(const QString& aName) {
  if (wTrace) wTrace->DeletePt(aName);
}

}  // namespace

void TFMain::PanelMouseDown(TTorrentPanel*, QMouseEvent* aEvent) {
  // A command waiting with events let through keeps the timer stopped; the menu must not
  // start it again, nor act on panels meanwhile.
  if (CommandBusy()) return;
  // A press that a control inside the panel leaves alone reaches the panel itself too; it
  // is one press all the same.
  static ulong lastStamp = 0;
  static QPointF lastPos;
  if (aEvent->timestamp() == lastStamp && aEvent->globalPosition() == lastPos) return;
  lastStamp = aEvent->timestamp();
  lastPos = aEvent->globalPosition();
  SetTracePoint(kPoint1, QStringLiteral("FMain.b_PanelMouseDown"));
  if (!FormPPMenu) {
    SetTracePoint(kPointRK, QStringLiteral("FMain.b_PanelMouseDown_b_PPMenu"));
    FormPPMenu = new TFormPPMenu(this);
    FormPPMenu->hide();
    SetTracePoint(kPointRK, QStringLiteral("FMain.b_PanelMouseDown_a_PPMenu"));
  }
  if (FormPPMenu->isVisible()) {
    SetTracePoint(kPointRK, QStringLiteral("FMain.b_PanelMouseDown_aHForm"));
    FormPPMenu->HideForm();
    return;
  }
  DeletePt(kPointRK);
  if (aEvent->button() != Qt::RightButton) return;

  SetTracePoint(kPointLD, QStringLiteral("FMain.b_PanelMouseDown_b_Enter"));
  // No refresh starts while the menu reads the panel; one that runs is given up to a tick
  // to end (without letting events through).
  // Started again below only if it ran: before the first showing ends, or once the window
  // is closing, it stays stopped.
  const bool wasRunning = TimerRefresher->isActive();
  TimerRefresher->stop();
  const int limit = TimerRefresher->interval() + 2;
  for (int waited = 0; PanelCollection && PanelCollection->InnerRefreshDataFlag() && waited < limit;
       waited += 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  SetTracePoint(kPointLD, QStringLiteral("FMain.b_PanelMouseDown_Enter"));

  const QPointF pointer = aEvent->globalPosition();
  QWidget* control = childAt(mapFromGlobal(pointer.toPoint()));
  // A press on the panel's own surface opens its menu too.
  TTorrentPanel* panel = qobject_cast<TTorrentPanel*>(control);
  if (!panel) panel = FindParentTorrentPanel(control);
  if (panel) {
    SetTracePoint(kPointLD, QStringLiteral("FMain.b_PanelMouseDown_FindPanel"));
    TPPFRecord rec;
    rec.pPos = pointer;
    rec.pTrPanel = panel;
    SetTracePoint(kPointLD, QStringLiteral("FMain.b_PanelMouseDown_BeforeFormPPmenu"));
    SetTracePoint(kPointLD, QStringLiteral("FMain.b_PanelMouseDown_bShowPPMenuToPt"));
    FormPPMenu->ShowAndSetToPoint(rec);
    DeletePt(kPointLD);
  }
  if (wasRunning) TimerRefresher->start();
  DeletePt(kPoint1);
  // Nothing else handles this press.
  aEvent->accept();
}
