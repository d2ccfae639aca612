/*
 * Turns storage failures of the two SQLite stores, settings and torrent list, into user messages,
 * and shows each store's write failure at most once until the flags are reset. SqlErrorText maps
 * an SQLite result code to text; UserErrorText and CurrentErrorText do the same for exceptions.
 * ConnectOutcomeText composes the report of how opening a store went. One flag per store in gTold
 * is shared by MarkStoreTroubleTold, StoreTroubleTold and both write-failure reporters. Whichever
 * sets it first silences the others until ResetStoreTroubleTold clears it.
 */
#include "torrent/UStorageTrouble.h"

#include <atomic>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QThread>

#include "common/TPrompt.h"
#include "common/TQueuedHandBack.h"
#include "torrent/TSqlite.h"
#include "torrent/UBaseTable.h"

namespace {

const QString kSettingsName = QStringLiteral("Файл настроек программы");
const QString kTorrentsName = QStringLiteral("Файл списка торрентов");

const QString kReplaced =
    QStringLiteral("%1 был повреждён и заменён новым: %2\r\nПовреждённый файл сохранён как\r\n%3");
const QString kReplacedNoCopy = QStringLiteral("%1 был повреждён и заменён новым: %2");
const QString kDamaged = QStringLiteral("%1 повреждён: %2\r\nКопия файла сохранена как\r\n%3");
const QString kDamagedNoCopy = QStringLiteral("%1 повреждён: %2\r\n%3");
const QString kReadOnly = QStringLiteral("%1 доступен только для чтения:\r\n%2\r\n%3");
const QString kUnusable = QStringLiteral("Не удалось открыть %1:\r\n%2\r\n(%3)\r\n%4");
const QString kNoFolder = QStringLiteral(
    "Не удалось создать папку для данных программы:\r\n%1\r\nПроверьте права доступа к ней.\r\n"
    "Программа работает без сохранения: настройки, счётчики и список торрентов этого сеанса не "
    "будут сохранены.");
const QString kWriteFailed =
    QStringLiteral("Не удалось сохранить изменения в %1 (%2).\r\nИзменения действуют до закрытия программы.");

// Index 0 is settings and 1 is torrents. The flags are atomic because a background refresh thread
// may report a failure while the main thread reads or sets them.
std::atomic<bool> gTold[2] = {false, false};

int Index(TStore aStore) {
  // Any store other than Settings maps to 1.
  return aStore == TStore::Settings ? 0 : 1;
}

}  // namespace

QString SqlErrorText(int aCode) {
  // Extended result codes keep the primary code in the low byte, so SQLITE_IOERR_WRITE (778 =
  // 3·256+10) falls into SQLITE_IOERR (10). The default text shows the full, unmasked code.
  switch (aCode & 0xff) {
    case SQLITE_READONLY:
      return QStringLiteral("файл доступен только для чтения");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return QStringLiteral("файл базы данных повреждён");
    case SQLITE_FULL:
      return QStringLiteral("на диске нет места");
    case SQLITE_CANTOPEN:
      return QStringLiteral("файл не удалось открыть или создать: нет доступа к нему или к его папке");
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return QStringLiteral("нет прав доступа к файлу");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return QStringLiteral("файл занят другой программой");
    case SQLITE_IOERR:
      return QStringLiteral("ошибка чтения или записи файла");
    case SQLITE_MISUSE:
      return QStringLiteral("база данных не открыта");
    default:
      return QStringLiteral("ошибка базы данных (код %1)").arg(aCode);
  }
}

QString UserErrorText(const std::exception& aError) {
  // Checked from most specific: a database error by its code, then an error carrying its own user
  // text, then out of memory. Anything else is reported as an internal error.
  if (const auto* sql = dynamic_cast<const ESqlError*>(&aError)) return SqlErrorText(sql->Code());
  if (const auto* user = dynamic_cast<const TUserError*>(&aError)) return user->Text();
  if (dynamic_cast<const std::bad_alloc*>(&aError)) return QStringLiteral("не хватает памяти");
  return QStringLiteral("внутренняя ошибка программы");
}

QString CurrentErrorText() {
  try {
    // Rethrows the exception being handled, so this must be called from inside a catch block; with
    // no active exception, throw; calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    return UserErrorText(e);
  } catch (...) {
    return QStringLiteral("внутренняя ошибка программы");
  }
}

QString ConnectOutcomeText(TStore aStore, const TConnectOutcome& aOutcome, const QString& aPath) {
  const bool settings = aStore == TStore::Settings;
  const QString& name = settings ? kSettingsName : kTorrentsName;
  // A store that did not open, or that runs only in memory, gets only this message; the other
  // flags are not looked at.
  if (aOutcome.InMemory || !aOutcome.Opened) {
    const QString what =
        settings ? QStringLiteral("файл настроек программы") : QStringLiteral("файл списка торрентов");
    const QString then = settings
                             ? QStringLiteral(
                                   "Программа работает с настройками по умолчанию; изменения настроек и "
                                   "счётчики этого сеанса не будут сохранены.")
                             : QStringLiteral(
                                   "Список торрентов пуст; торренты, добавленные в этом сеансе, не будут "
                                   "сохранены.");
    return kUnusable.arg(what, aPath, SqlErrorText(aOutcome.ErrorCode), then);
  }
  // Replacement also ends the report, whatever Damaged or ReadOnly say.
  if (aOutcome.Replaced) {
    QString lost = settings ? QStringLiteral("настройки и счётчики закачек начаты заново.")
                            : QStringLiteral("список торрентов начат заново.");
    // With recovered rows, for example KeptRows 12, the loss sentence says 12 records were carried
    // over instead of saying everything started anew.
    if (aOutcome.KeptRows > 0)
      lost = QStringLiteral(
                 "записи, которые удалось прочитать (%1), перенесены в новый файл, остальные "
                 "утрачены.")
                 .arg(aOutcome.KeptRows);
    // An empty KeptCopy means no copy of the damaged file was saved, so the variant without a copy
    // path is used.
    return aOutcome.KeptCopy.isEmpty() ? kReplacedNoCopy.arg(name, lost)
                                       : kReplaced.arg(name, lost, aOutcome.KeptCopy);
  }
  QString text;
  if (aOutcome.Damaged) {
    const QString lost =
        settings ? QStringLiteral("часть настроек не читается, вместо них взяты значения по умолчанию.")
                 : QStringLiteral("записи о торрентах, которые не читаются, пропущены.");
    text = aOutcome.KeptCopy.isEmpty()
               ? kDamagedNoCopy.arg(name, lost, QStringLiteral("Копию файла сохранить не удалось."))
               : kDamaged.arg(name, lost, aOutcome.KeptCopy);
  }
  // Damaged and ReadOnly can both hold; their texts are joined by a blank line. With neither, the
  // result is empty.
  if (aOutcome.ReadOnly) {
    const QString lost = settings ? QStringLiteral(
                                        "Изменения настроек и счётчики закачек этого сеанса "
                                        "не будут сохранены.")
                                  : QStringLiteral(
                                        "Изменения в списке торрентов (добавление, остановка, "
                                        "удаление) не будут сохранены.");
    if (!text.isEmpty()) text += QStringLiteral("\r\n\r\n");
    text += kReadOnly.arg(name, aPath, lost);
  }
  return text;
}

QString NoDataFolderText(const QString& aFolder) {
  return kNoFolder.arg(aFolder);
}

void MarkStoreTroubleTold(TStore aStore) {
  gTold[Index(aStore)] = true;
}

bool StoreTroubleTold(TStore aStore) {
  return gTold[Index(aStore)];
}

void TellStoreWriteFailed(TStore aStore, const QString& aReason) {
  // exchange sets the flag and returns its old value in one step, so when two threads fail at once
  // only one shows the message.
  if (gTold[Index(aStore)].exchange(true)) return;
  const QString where =
      aStore == TStore::Settings ? QStringLiteral("файле настроек") : QStringLiteral("списке торрентов");
  const QString text = kWriteFailed.arg(where, aReason);
  // From another thread (the background refresh) the message goes to the main thread and the
  // caller does not wait for it: the main thread may be waiting for that thread.
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) {
    PostHandBack(app, [text] { Prompt().OpenTorrMessage(TMessageKind::Warning, QString(), text); });
    return;
  }
  // On the main thread, or when there is no application object, the message is shown through
  // ShowTorrMessage instead of being posted.
  Prompt().ShowTorrMessage(TMessageKind::Warning, QString(), text);
}

void OpenStoreWriteFailed(TStore aStore, const QString& aReason) {
  // Unlike TellStoreWriteFailed, this always posts the message, even on the main thread. Without
  // an application object the flag is still set but nothing is shown.
  if (gTold[Index(aStore)].exchange(true)) return;
  const QString where =
      aStore == TStore::Settings ? QStringLiteral("файле настроек") : QStringLiteral("списке торрентов");
  const QString text = kWriteFailed.arg(where, aReason);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  PostHandBack(app, [text] { Prompt().OpenTorrMessage(TMessageKind::Warning, QString(), text); });
}

void ResetStoreTroubleTold() {
  // Lets the next failure of either store be reported again.
  for (auto& told : gTold) told = false;
}
