// The prompt interface through which the core asks the user or tells him something
// (TPrompt), and the kinds of message (TMessageKind).
#pragma once

#include <functional>

#include <QString>

// How the core asks the user something. The windows implement it with the program's own
// modal dialogs; tests implement it with scripted answers. The core never includes widgets.
//
// The kind of a message: its title and icon. The numbers are the ones the dialogs have
// always been given; 3 and 4 look the same ("Внимание").
enum class TMessageKind {
  Information = 0,
  Question = 1,
  Warning = 2,
  Attention = 3,
  Attention2 = 4,
  ErrorOccurred = 5,
  Error = 6,
};

// An empty caption means the kind's own title.
class TPrompt {
 public:
  virtual ~TPrompt() = default;

  // One-button message. True when the user pressed "OK".
  virtual bool ShowTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) = 0;
  // "Повторить" / "Отмена". True when the user pressed "Повторить".
  virtual bool ShowTorrRetryMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) = 0;
  // "Да" / "Нет". True when the user pressed "Да".
  virtual bool ShowTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) = 0;
  // Three answers: 1 the first button, 2 the second, 0 the third and every other way of closing.
  virtual int ShowTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                                  const QString& aBtn2, const QString& aBtn3) = 0;

  // The same three without waiting: they return at once and aDone gets the answer, on the main
  // thread, once the user has given it. By default they ask with the waiting calls above and
  // answer before returning.
  virtual void OpenTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                               std::function<void(bool aOk)> aDone = {});
  virtual void OpenTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                                    std::function<void(bool aYes)> aDone);
  virtual void OpenTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                                   const QString& aBtn2, const QString& aBtn3,
                                   std::function<void(int aAnswer)> aDone);
};

// The prompt the program uses; set once at start by the window layer (or by a test).
// Never null: until something is set, a silent prompt answers "OK", "Отмена", "Нет" and 0.
TPrompt& Prompt();
void SetPrompt(TPrompt* aPrompt);
