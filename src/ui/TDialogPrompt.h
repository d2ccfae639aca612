// The prompt interface answered with the program's own dialogs (TDialogPrompt).
#pragma once

#include "common/TPrompt.h"

// The core's questions and messages shown with the program's own modal dialogs.
class TDialogPrompt final : public TPrompt {
 public:
  // A Show call may come from any thread; it waits until the dialog on the main thread is answered
  // and returns that answer.
  bool ShowTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) override;
  bool ShowTorrRetryMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) override;
  bool ShowTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) override;
  // A dialog with three buttons captioned aBtn1 to aBtn3; the int is the answer that
  // ::ShowTorrExt1Message gives.
  int ShowTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                          const QString& aBtn2, const QString& aBtn3) override;
  // An Open call returns without waiting; the dialog is opened on the main thread, and aDone is
  // handed to it for the answer.
  void OpenTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                       std::function<void(bool)> aDone) override;
  void OpenTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                            std::function<void(bool)> aDone) override;
  void OpenTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                           const QString& aBtn2, const QString& aBtn3,
                           std::function<void(int)> aDone) override;
};
