#include "ui/TDialogPrompt.h"

#include "ui/dlg_TorrExt1Message.h"
#include "ui/dlg_TorrMessage.h"

bool TDialogPrompt::ShowTorrMessage(int aRegime, const QString& aCaption, const QString& aMess) {
  return ::ShowTorrMessage(aRegime, aCaption, aMess);
}

bool TDialogPrompt::ShowTorrRetryMessage(int aRegime, const QString& aCaption, const QString& aMess) {
  return ::ShowTorrRetryMessage(aRegime, aCaption, aMess);
}

bool TDialogPrompt::ShowTorrYesNoMessage(int aRegime, const QString& aCaption, const QString& aMess) {
  return ::ShowTorrYesNoMessage(aRegime, aCaption, aMess);
}

int TDialogPrompt::ShowTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                                       const QString& aBtn2, const QString& aBtn3) {
  return ::ShowTorrExt1Message(aCaption, aMess, aBtn1, aBtn2, aBtn3);
}
