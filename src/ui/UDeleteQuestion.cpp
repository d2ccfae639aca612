/*
 * Builds the one-torrent and all-torrents deletion questions, shows them through the prompt with
 * three buttons, and turns the button number that comes back into a delete mode for the caller's
 * callback.
 */
#include "ui/UDeleteQuestion.h"

#include "common/TPrompt.h"

namespace {

const QString kDeleteAllQuestion =
    QStringLiteral("Вы хотите удалить все торренты из списка вместе с сохраненными файлами?");
const QString kDeleteAllFiles = QStringLiteral("Удалить торренты и файлы");
const QString kDeleteAllTorrents = QStringLiteral("Удалить только торренты");
// %1 takes the trimmed torrent name; the \r\n breaks put it on an indented line of its own.
const QString kDeleteOneQuestion =
    QStringLiteral("Вы хотите удалить торрент\r\n   \"%1\"\r\nиз списка вместе с сохраненными файлами?");
const QString kDeleteOneFiles = QStringLiteral("Удалить торрент и файлы");
const QString kDeleteOneTorrent = QStringLiteral("Удалить только торрент");
const QString kDeleteNothing = QStringLiteral("Ничего не удалять");

}  // namespace

// Any answer but 1 or 2, the third button included, gives no mode.
std::optional<TTorrentDeleteMode> DeleteModeOfAnswer(int aAnswer) {
  switch (aAnswer) {
    case 1:
      return TTorrentDeleteMode::tdmTorrentAndFiles;
    case 2:
      return TTorrentDeleteMode::tdmTorrent;
    default:
      return std::nullopt;
  }
}

void AskDeleteOne(const QString& aName, TDeleteAnswered aAnswered) {
  // aAnswered moves into the lambda, which runs once the user answers.
  Prompt().OpenTorrExt1Message(
      QString(), kDeleteOneQuestion.arg(aName.trimmed()), kDeleteOneFiles, kDeleteOneTorrent, kDeleteNothing,
      [answered = std::move(aAnswered)](int aAnswer) { answered(DeleteModeOfAnswer(aAnswer)); });
}

void AskDeleteAll(TDeleteAnswered aAnswered) {
  Prompt().OpenTorrExt1Message(
      QString(), kDeleteAllQuestion, kDeleteAllFiles, kDeleteAllTorrents, kDeleteNothing,
      [answered = std::move(aAnswered)](int aAnswer) { answered(DeleteModeOfAnswer(aAnswer)); });
}
