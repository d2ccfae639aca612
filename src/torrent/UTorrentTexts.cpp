/*
 * Texts the user sees about torrents, the Russian strings with `%1`/`%2` slots filled by
 * `QString::arg`. Engine refusal codes and errno-style disk error codes are turned into these
 * texts here. `ThrowRefused` carries a refusal text out as a `TUserError`.
 */
#include "torrent/UTorrentTexts.h"

#include <cerrno>

#include "common/u_Utils.h"
#include "engine/rimeflow.h"
#include "torrent/UStorageTrouble.h"

namespace {

// A torrent stopped by an error: the folder, then the cause.
const QString kWriteErrorText = QStringLiteral("Ошибка записи в папку \"%1\": %2");
// Used for a zero error code. Any other unlisted code goes into the variant with the number.
const QString kDiskErrorText = QStringLiteral("Ошибка диска в папке \"%1\"");
const QString kDiskErrorCodeText = QStringLiteral("Ошибка диска в папке \"%1\" (код ошибки %2)");
// The four causes below fill `kWriteErrorText`'s second slot; the folder fills the first.
const QString kNoSpace = QStringLiteral("нет места на диске");
const QString kFileTooLarge = QStringLiteral("файл больше, чем разрешено в этой папке");
const QString kNoAccess = QStringLiteral("нет доступа");
const QString kReadOnly = QStringLiteral("диск доступен только для чтения");
const QString kFileMissingText = QStringLiteral("Ошибка в папке \"%1\": файл торрента не найден");
const QString kDeviceErrorText = QStringLiteral("Ошибка в папке \"%1\": сбой чтения или записи на диске");

}  // namespace

namespace torrenttexts {

// Texts the user sees.
const QString kPauseFailed = QStringLiteral("Не удалось остановить закачку\r\n%1");
const QString kResumeFailed = QStringLiteral("Не удалось возобновить закачку\r\n%1");
const QString kAddFailed = QStringLiteral("Не удалось запустить закачку. Ошибка: %1");
const QString kFolderFailed = QStringLiteral("Не удалось создать папку \r\n%1");
// The slot takes a cause that may itself be filled, e.g. `kLoadFailed.arg(kRowsUnreadable.arg(3))`
// in the restore.
const QString kLoadFailed = QStringLiteral("Не удалось загрузить список торрентов. Ошибка: %1");
const QString kRowsUnreadable =
    QStringLiteral("база данных повреждена, не удалось прочитать записей о торрентах: %1");
const QString kDeleteFilesCaption = QStringLiteral("Ошибка при удалении файлов торрента");
const QString kDeleteFilesQuestion = QStringLiteral(
    "Не удалось удалить все файлы торрента.\r\nНекоторые файлы или папки могут быть заняты другим "
    "приложением.\r\n Попробовать еще раз?");

// Why the engine refused a torrent, carried by an exception into kAddFailed:
// "Не удалось запустить закачку. Ошибка: этот торрент уже есть в списке закачек".
QString RefusalText(std::uint32_t aReason) {
  // Codes not listed here get the general refusal, so every reason yields some text.
  switch (aReason) {
    case kRimeflowRefusedDuplicate:
      return QStringLiteral("этот торрент уже есть в списке закачек");
    case kRimeflowRefusedMalformed:
      return QStringLiteral("файл не является торрент-файлом или повреждён");
    case kRimeflowRefusedTooLarge:
      return QStringLiteral("торрент-файл слишком большой");
    case kRimeflowRefusedUnreadable:
      return QStringLiteral("не удалось прочитать торрент-файл");
    default:
      return QStringLiteral("торрент не принят к закачке");
  }
}

// Never returns, so a caller can place it where a value would otherwise be required.
[[noreturn]] void ThrowRefused(std::uint32_t aReason) {
  throw TUserError(RefusalText(aReason));
}

// Failure texts carried by exceptions into the messages above.
const QString kNoPreviewFolder = QStringLiteral("не удалось создать папку для просмотра торрента");
const QString kTorrentFileUnreadable = QStringLiteral("не удалось прочитать торрент-файл");
const QString kNoRowId = QStringLiteral("не удалось записать торрент в список");
// Filled into `kRowsNotRestored`'s second slot when neither the usual scratch file nor a temporary
// one could be written.
const QString kScratchFailed =
    QStringLiteral("не удалось записать временный файл торрента ни в папку программы, ни во временную папку");
// The count of torrents not restored, then the cause.
const QString kRowsNotRestored = QStringLiteral("не удалось восстановить торрентов: %1 (%2)");

const QString kInternalError = QStringLiteral("внутренняя ошибка программы");

// The text is whatever `UserErrorText` makes of `e`; kept inside this namespace next to the other
// failure texts.
QString ErrorText(const std::exception& e) {
  return UserErrorText(e);
}

}  // namespace torrenttexts

// Several codes share one text: `ENOSPC` and `EDQUOT` both mean no space, and `EACCES` and `EPERM`
// both mean no access. `ENOENT` and `EIO` get their own texts without a code. Any other nonzero
// value is shown in decimal after the folder.
QString TorrentErrorText(const QString& aFolder, std::uint32_t aError) {
  switch (aError) {
    case ENOSPC:
    case EDQUOT:
      return kWriteErrorText.arg(aFolder, kNoSpace);
    case EFBIG:
      return kWriteErrorText.arg(aFolder, kFileTooLarge);
    case EACCES:
    case EPERM:
      return kWriteErrorText.arg(aFolder, kNoAccess);
    case EROFS:
      return kWriteErrorText.arg(aFolder, kReadOnly);
    case ENOENT:
      return kFileMissingText.arg(aFolder);
    case EIO:
      return kDeviceErrorText.arg(aFolder);
    case 0:
      return kDiskErrorText.arg(aFolder);
    default:
      return kDiskErrorCodeText.arg(aFolder, QString::number(aError));
  }
}
