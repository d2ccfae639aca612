// The question before a deletion and the meaning of its answer (AskDeleteOne, AskDeleteAll).
#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "torrent/UTorrent.h"

// The question before a deletion, and what its answer means. The first button deletes the
// torrents and their files, the second the torrents only; the third ("Ничего не удалять"),
// Escape and every other way of closing delete nothing.
//
//   answer 1 -> tdmTorrentAndFiles,  2 -> tdmTorrent,  anything else -> nothing
std::optional<TTorrentDeleteMode> DeleteModeOfAnswer(int aAnswer);

// What to delete; nothing for no deletion.
using TDeleteAnswered = std::function<void(std::optional<TTorrentDeleteMode> aMode)>;

// Asks about one torrent, named aName (trimmed for the question), without waiting: aAnswered
// gets the answer once given.
void AskDeleteOne(const QString& aName, TDeleteAnswered aAnswered);
// Asks about every torrent of the list, the same way.
void AskDeleteAll(TDeleteAnswered aAnswered);
