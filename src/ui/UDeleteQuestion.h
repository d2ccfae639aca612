#pragma once

#include <optional>

#include <QString>

#include "torrent/UTorrent.h"

// The question before a deletion, and what its answer means. The first button deletes the
// torrents and their files, the second the torrents only; the third ("Ничего не удалять"),
// Escape and every other way of closing delete nothing.
//
//   answer 1 -> tdmTorrentAndFiles,  2 -> tdmTorrent,  anything else -> nothing
std::optional<TTorrentDeleteMode> DeleteModeOfAnswer(int aAnswer);

// Asks about one torrent, named aName (trimmed for the question).
std::optional<TTorrentDeleteMode> AskDeleteOne(const QString& aName);
// Asks about every torrent of the list.
std::optional<TTorrentDeleteMode> AskDeleteAll();
