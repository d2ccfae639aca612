#pragma once

#include <QString>

// How the core asks the user something. The windows implement it with the program's own
// modal dialogs; tests implement it with scripted answers. The core never includes widgets.
//
// Message kinds (aRegime): 0 information, 1 question, 2 warning, 3 and 4 attention,
// 5 an error occurred, 6 error. An empty caption means the kind's own title.
class TPrompt {
 public:
  virtual ~TPrompt() = default;

  // One-button message. True when the user pressed "OK".
  virtual bool ShowTorrMessage(int aRegime, const QString& aCaption, const QString& aMess) = 0;
  // "Повторить" / "Отмена". True when the user pressed "Повторить".
  virtual bool ShowTorrRetryMessage(int aRegime, const QString& aCaption, const QString& aMess) = 0;
  // "Да" / "Нет". True when the user pressed "Да".
  virtual bool ShowTorrYesNoMessage(int aRegime, const QString& aCaption, const QString& aMess) = 0;
  // Three answers: 1 the first button, 2 the second, 0 the third and every other way of closing.
  virtual int ShowTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                                  const QString& aBtn2, const QString& aBtn3) = 0;
};

// The prompt the program uses; set once at start by the window layer (or by a test).
// Never null: until something is set, a silent prompt answers "OK", "Отмена", "Нет" and 0.
TPrompt& Prompt();
void SetPrompt(TPrompt* aPrompt);
