// What the user reads when a database or a file of the program lets it down: Russian texts
// for internal failures, the message for what opening a database found, and the rule that
// the trouble of one store is told once per run.
//
//   SQLITE_READONLY            "файл доступен только для чтения"
//   SQLITE_CORRUPT / NOTADB    "файл базы данных повреждён"
//   SQLITE_FULL                "на диске нет места"
//   SQLITE_MISUSE              "база данных не открыта"
//   any other exception        "внутренняя ошибка программы"
// A TUserError carries its own Russian text.
#pragma once

#include <stdexcept>

#include <QString>

struct TConnectOutcome;

// A failure whose text is already meant for the user.
class TUserError : public std::runtime_error {
 public:
  explicit TUserError(const QString& aText) : std::runtime_error(aText.toStdString()), fText(aText) {}
  QString Text() const { return fText; }

 private:
  QString fText;
};

enum class TStore { Settings, Torrents };

// The Russian words for SQLite's result code.
QString SqlErrorText(int aCode);
// The Russian words for any failure: an ESqlError by its code, a TUserError by its text.
QString UserErrorText(const std::exception& aError);
// The same for the exception being handled (inside a catch block).
QString CurrentErrorText();

// The message for what opening aStore's file aPath found (see TConnectOutcome); empty when
// the file opened whole and writable.
QString ConnectOutcomeText(TStore aStore, const TConnectOutcome& aOutcome, const QString& aPath);
// TellStoreWriteFailed's message without waiting for it, from any thread: for a caller that
// must go on (the countdown to the power-off).
void OpenStoreWriteFailed(TStore aStore, const QString& aReason);
// The message for a data folder that could not be made: nothing of the run is kept.
QString NoDataFolderText(const QString& aFolder);

// Marks that the user has been told that aStore cannot be written (the message at start).
void MarkStoreTroubleTold(TStore aStore);
bool StoreTroubleTold(TStore aStore);
// Tells the user, through the prompt and once per run, that a change could not be saved
// into aStore; later failures of that store are not told again. aReason: UserErrorText.
// Called off the main thread, it returns at once and the message follows on the main thread.
void TellStoreWriteFailed(TStore aStore, const QString& aReason);
// Forgets what was told (a new run in tests).
void ResetStoreTroubleTold();
