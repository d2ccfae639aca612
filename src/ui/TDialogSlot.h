// The one open instance of a dialog kind (TDialogSlot).
#pragma once

#include <QPointer>
#include <QSize>

class QWidget;
class TTorrRForm;

// The one open instance of a dialog kind. A dialog is made for one showing and freed after
// it; while it is open, a second request (from the tray menu or a hand-over from a second
// start) must neither make a second one nor free the open one, only bring it to the front.
//
//   static QPointer<TFAbout> FAbout;        // the kind's slot
//   if (RaiseOpenDialog(FAbout)) return;     // a second request
//   TDialogSlot<TFAbout> use(FAbout, new TFAbout(aOwner));
//   use->ShowModal();                        // freed, and FAbout cleared, at scope end
template <typename Form>
class TDialogSlot {
 public:
  TDialogSlot(QPointer<Form>& aSlot, Form* aForm) : FSlot(aSlot) { FSlot = aForm; }
  ~TDialogSlot() {
    // The owner may have freed it already; the slot then holds nothing.
    delete FSlot.data();
    FSlot = nullptr;
  }
  TDialogSlot(const TDialogSlot&) = delete;
  TDialogSlot& operator=(const TDialogSlot&) = delete;

  Form* get() const { return FSlot.data(); }
  Form* operator->() const { return FSlot.data(); }

 private:
  QPointer<Form>& FSlot;
};

// Raises and activates aForm when it exists; true when it did.
bool RaiseOpenDialog(QWidget* aForm);

// Sizes a dialog so that its client panel (the area under the caption bar, inside the
// frame) is aClient.
void SetDialogClientSize(TTorrRForm* aForm, QSize aClient);
