/*
 * Keeps a copy of the windows' style sheet taken at creation and publishes itself through the
 * global pointer.
 */
#include "ui/dmt_morvane.h"

#include "ui/fmt_Torr.h"

TTorrStyle_DM* TorrStyle_DM = nullptr;

TTorrStyle_DM::TTorrStyle_DM(QObject* aOwner) : QObject(aOwner), FStyleBook_A(TTorrRForm::StyleBook1()) {
  setObjectName(QStringLiteral("TorrStyle_DM"));
  TorrStyle_DM = this;
}

TTorrStyle_DM::~TTorrStyle_DM() {
  if (TorrStyle_DM == this) TorrStyle_DM = nullptr;
}
