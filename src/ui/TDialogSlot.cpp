/*
 * Helpers for dialogs kept one at a time: one raises an open dialog, the other sizes a form from
 * the client area it should have plus its current frame.
 */
#include "ui/TDialogSlot.h"

#include <QWidget>

#include "ui/fmt_Torr.h"

bool RaiseOpenDialog(QWidget* aForm) {
  if (aForm == nullptr) return false;
  aForm->raise();
  aForm->activateWindow();
  return true;
}

void SetDialogClientSize(TTorrRForm* aForm, QSize aClient) {
  // The frame is the outer size minus the client size: outer 480x160 with client 464x122 gives a
  // frame of 16x38, so aClient 456x122 makes the form 472x160.
  const QSize frame = aForm->size() - aForm->ClientSize();
  aForm->SetBounds(aForm->Left(), aForm->Top(), aClient.width() + frame.width(),
                   aClient.height() + frame.height());
}
