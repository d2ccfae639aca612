// The torrent layer's texts for the user, in Russian: the messages of a failed pause,
// resume, add, delete or restore, why the engine refused a torrent, and the error that
// stopped a torrent, named with its folder.
#pragma once

#include <cstdint>
#include <exception>

#include <QString>

// The message for a torrent stopped by an error in aFolder; aError is the system's error
// number the engine gave (0 when it gave none).
//   "/d", 28 (ENOSPC)  -> Ошибка записи в папку "/d": нет места на диске
QString TorrentErrorText(const QString& aFolder, std::uint32_t aError);

namespace torrenttexts {

// Texts the user sees.
extern const QString kPauseFailed;
extern const QString kResumeFailed;
extern const QString kAddFailed;
extern const QString kFolderFailed;
extern const QString kLoadFailed;
extern const QString kRowsUnreadable;
extern const QString kDeleteFilesCaption;
extern const QString kDeleteFilesQuestion;
// Failure texts carried by exceptions into the messages above.
extern const QString kNoPreviewFolder;
extern const QString kTorrentFileUnreadable;
extern const QString kNoRowId;
extern const QString kScratchFailed;
extern const QString kRowsNotRestored;
extern const QString kInternalError;  // "внутренняя ошибка программы"

// Why the engine refused a torrent, carried by an exception into kAddFailed:
// "Не удалось запустить закачку. Ошибка: этот торрент уже есть в списке закачек".
QString RefusalText(std::uint32_t aReason);
[[noreturn]] void ThrowRefused(std::uint32_t aReason);

// The user's words for an exception (see UserErrorText).
QString ErrorText(const std::exception& e);

}  // namespace torrenttexts
