/*
 * Maps a torrent file to the names its resume files may have, and deletes resume files whose names
 * are not among those kept. SkipValue and ReadString step over bencoded values without building
 * them, so ResumeKeysOf can hash the exact bytes of the top-level "info" value. EngineResumeFolder
 * finds the folder from the environment. SweepResumeFiles removes each "*.resume" file whose base
 * name is not in the keep set, which the caller builds from those keys.
 */
#include "torrent/UResumeSweep.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

// Skips one bencoded value from aAt; false when it is malformed or runs past the end.
bool SkipValue(const QByteArray& aData, qsizetype& aAt, int aDepth = 0) {
  // The depth cap of 64 bounds the recursion on nested lists and dictionaries; reaching it reports
  // the value as malformed.
  if (aAt >= aData.size() || aDepth > 64) return false;
  const char c = aData[aAt];
  if (c == 'i') {
    // An integer runs to the next 'e': for "i42e" at 0, end is 3 and aAt becomes 4.
    const qsizetype end = aData.indexOf('e', aAt + 1);
    if (end < 0) return false;
    aAt = end + 1;
    return true;
  }
  if (c == 'l' || c == 'd') {
    ++aAt;
    // A dictionary's keys and values are skipped alike, as consecutive values, until the closing
    // 'e'.
    while (aAt < aData.size() && aData[aAt] != 'e')
      if (!SkipValue(aData, aAt, aDepth + 1)) return false;
    if (aAt >= aData.size()) return false;
    ++aAt;
    return true;
  }
  if (c >= '0' && c <= '9') {
    const qsizetype colon = aData.indexOf(':', aAt);
    // More than 18 length digits is refused before conversion, so the length fits in qint64.
    if (colon < 0 || colon - aAt > 18) return false;
    bool ok = false;
    const qint64 length = aData.mid(aAt, colon - aAt).toLongLong(&ok);
    // The length must fit in the bytes after the colon. For "4:spam" at 0, colon is 1, and 4 ≤
    // 6−1−1 holds, so aAt ends at 6.
    if (!ok || length < 0 || length > aData.size() - colon - 1) return false;
    aAt = colon + 1 + length;
    return true;
  }
  return false;
}

// The string at aAt (a key), moving past it.
std::optional<QByteArray> ReadString(const QByteArray& aData, qsizetype& aAt) {
  const qsizetype start = aAt;
  // Only a string can be a key; SkipValue both checks it and moves aAt past it.
  if (start >= aData.size() || aData[start] < '0' || aData[start] > '9' || !SkipValue(aData, aAt))
    return std::nullopt;
  const qsizetype colon = aData.indexOf(':', start);
  // SkipValue has already found the colon, and aAt − colon − 1 is the string's length.
  return aData.mid(colon + 1, aAt - colon - 1);
}

}  // namespace

std::optional<QStringList> ResumeKeysOf(const QByteArray& aTorrentFile) {
  qsizetype at = 0;
  if (aTorrentFile.isEmpty() || aTorrentFile[0] != 'd') return std::nullopt;
  ++at;
  while (at < aTorrentFile.size() && aTorrentFile[at] != 'e') {
    const std::optional<QByteArray> key = ReadString(aTorrentFile, at);
    if (!key) return std::nullopt;
    const qsizetype value = at;
    if (!SkipValue(aTorrentFile, at)) return std::nullopt;
    // The hashed bytes are the info value exactly as encoded in the file, from its 'd' to its
    // closing 'e'.
    if (*key == "info" && aTorrentFile[value] == 'd') {
      const QByteArray info = aTorrentFile.mid(value, at - value);
      // The first key is the SHA-1 in hex. The second is the SHA-256 cut to its first 20 bytes,
      // which is also 40 hex characters.
      return QStringList{
          QString::fromLatin1(QCryptographicHash::hash(info, QCryptographicHash::Sha1).toHex()),
          QString::fromLatin1(QCryptographicHash::hash(info, QCryptographicHash::Sha256).left(20).toHex())};
    }
  }
  // Reaching the closing 'e', or the end of the data, without an "info" dictionary gives nothing.
  return std::nullopt;
}

QString EngineResumeFolder() {
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  // Only an absolute path is used; an empty or relative XDG_DATA_HOME falls through to HOME.
  if (xdg.startsWith(QLatin1Char('/'))) return xdg + QStringLiteral("/rimeflow/resume");
  const QString home = qEnvironmentVariable("HOME");
  if (home.startsWith(QLatin1Char('/'))) return home + QStringLiteral("/.local/share/rimeflow/resume");
  // An empty folder makes SweepResumeFiles remove nothing.
  return QString();
}

int SweepResumeFiles(const QString& aFolder, const std::unordered_set<QString>& aKeep) {
  if (aFolder.isEmpty()) return 0;
  int removed = 0;
  const QDir dir(aFolder);
  for (const QString& name : dir.entryList({QStringLiteral("*.resume")}, QDir::Files | QDir::Hidden)) {
    // Drops the 7 characters of ".resume", so "ab12.resume" gives the key "ab12".
    const QString key = name.left(name.size() - 7);
    if (aKeep.count(key) != 0) continue;
    // A file that cannot be removed stays and is not counted.
    if (QFile::remove(dir.filePath(name))) ++removed;
  }
  return removed;
}
