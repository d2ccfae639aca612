// The torrent panels' mouse handler and pop-up menu.
#include <QMouseEvent>

#include "common/TracePoint.h"
#include "common/u_wmadExcept.h"
#include "ui/fm_UMain.h"
#include "ui/ppfm_PanelMenu.h"

namespace {

const QString kPoint1 = QStringLiteral("wLVL1");
const QString kPointRK = QStringLiteral("wLVL_RK");
const QString kPointLD = QStringLiteral("wLVL_LD");

}  // namespace

void TFMain::PanelMouseDown(TTorrentPanel*, QMouseEvent* aEvent) {
  // A command under way acts on panels itself; the menu does not open meanwhile.
  if (CommandBusy()) return;
  SetTracePoint(kPoint1, QStringLiteral("FMain.b_PanelMouseDown"));
  if (!FUi.FormPPMenu) {
    SetTracePoint(kPointRK, QStringLiteral("FMain.b_PanelMouseDown_b_PPMenu"));
    FUi.FormPPMenu = new TFormPPMenu(this);
    FUi.FormPPMenu->hide();
    SetTracePoint(kPointRK, QStringLiteral("FMain.b_PanelMouseDown_a_PPMenu"));
  }
  if (FUi.FormPPMenu->isVisible()) {
    SetTracePoint(kPointRK, QStringLiteral("FMain.b_PanelMouseDown_aHForm"));
    FUi.FormPPMenu->HideForm();
    return;
  }
  DeletePt(kPointRK);
  if (aEvent->button() != Qt::RightButton) return;

  SetTracePoint(kPointLD, QStringLiteral("FMain.b_PanelMouseDown_Enter"));
  const QPointF pointer = aEvent->globalPosition();
  QWidget* control = childAt(mapFromGlobal(pointer.toPoint()));
  // A press on the panel's own surface opens its menu too.
  TTorrentPanel* panel = qobject_cast<TTorrentPanel*>(control);
  if (!panel) panel = FindParentTorrentPanel(control);
  if (panel) OpenPanelMenu(panel, pointer);
  DeletePt(kPoint1);
  // Nothing else handles this press.
  aEvent->accept();
}

void TFMain::OpenPanelMenu(TTorrentPanel* aPanel, const QPointF& aAt) {
  if (CommandBusy() || !aPanel) return;
  if (!FUi.FormPPMenu) {
    FUi.FormPPMenu = new TFormPPMenu(this);
    FUi.FormPPMenu->hide();
  }
  // The menu reads the panel on the main thread, where no refresh hands back meanwhile: a
  // refresh running on the worker is not waited for.
  SetTracePoint(kPointLD, QStringLiteral("FMain.b_PanelMouseDown_FindPanel"));
  TPPFRecord rec;
  rec.pPos = aAt;
  rec.pTrPanel = aPanel;
  SetTracePoint(kPointLD, QStringLiteral("FMain.b_PanelMouseDown_bShowPPMenuToPt"));
  FUi.FormPPMenu->ShowAndSetToPoint(rec);
  DeletePt(kPointLD);
}
