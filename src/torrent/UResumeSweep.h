// The engine's resume data of torrents the torrent database no longer holds.
#pragma once

#include <optional>
#include <unordered_set>

#include <QByteArray>
#include <QString>
#include <QStringList>

// A deletion stores its rows first and takes the torrents out of the engine afterwards; a run
// killed in between leaves resume files ("<info-hash>.resume" in the engine's resume folder)
// that no row will ever hand back to the engine. The start sweeps them, once it has read every
// row.

// The names the engine may keep a torrent's resume data under: the SHA-1 of its info
// dictionary and the SHA-256 of it cut to 20 bytes (a v2 or hybrid torrent's), in lower-case
// hex. Nothing when aTorrentFile is no bencoded dictionary with an "info" dictionary.
std::optional<QStringList> ResumeKeysOf(const QByteArray& aTorrentFile);

// The engine's resume folder: "$XDG_DATA_HOME/rimeflow/resume" (or "~/.local/share/…");
// empty without either.
QString EngineResumeFolder();

// Removes the resume files of aFolder whose name is none of aKeep; other files stay. Gives how
// many went.
int SweepResumeFiles(const QString& aFolder, const std::unordered_set<QString>& aKeep);
