/*
 * Typed program settings stored as text through the settings database: each getter reads its named
 * option and converts it, falling back to a default, and each setter writes it back through
 * WriteOption or SetOption. Paths and the folder style are held in members once read; numbers and
 * flags go through ReadKept, which keeps read values until the database's revision moves and
 * returns values whose write failed from fUnstored. The _showRaise flag decides whether a failed
 * read or write raises EProgramParamsError or passes quietly. Totals are stored as decimals in the
 * C locale.
 */
#include "torrent/UProgramParams.h"

#include <algorithm>

#include <QLocale>

#include "torrent/UProgramData.h"

namespace {

const QString cKeyDownloadPath = QStringLiteral("DownloadPath");
const QString cKeyPathForTorrents = QStringLiteral("PathForTorrents");
const QString cKeyDownFolderStyle = QStringLiteral("DownFolderStyle");
const QString cKeyMaxActiveTorrents = QStringLiteral("MaxActiveTorrents");
const QString cKeyRefreshInterval = QStringLiteral("RefreshInterval");
const QString cKeyHomeFlag = QStringLiteral("HOME_Flag");
const QString cKeyNeedShutdown = QStringLiteral("NeedShutdown");
const QString cKeyMainLeft = QStringLiteral("main_left");
const QString cKeyMainTop = QStringLiteral("main_top");
const QString cKeyMainWidth = QStringLiteral("main_width");
const QString cKeyMainHeight = QStringLiteral("main_height");

const QString cErrRead = QStringLiteral("Ошибка получения параметра \"%1\" из базы данных");
const QString cErrWrite = QStringLiteral("Ошибка сохранения параметра \"%1\" в базу данных");

constexpr int cDefMaxActiveTorrents = 20;
constexpr int cDefRefreshInterval = 300;
constexpr int cMinRefreshInterval = 100;
constexpr int cMaxRefreshInterval = 60000;
const QRect cDefMainRect(180, 180, 650, 280);

// Turns _showRaise off for its life.
class TQuietScope {
 public:
  explicit TQuietScope(bool& aFlag) : fFlag(aFlag) { fFlag = false; }
  ~TQuietScope() { fFlag = true; }

 private:
  bool& fFlag;
};

}  // namespace

TProgramParams::TProgramParams(TProgramData* DataModule) : fDataModule(DataModule) {}

QString TProgramParams::ReadOption(const QString& aKey) {
  if (fDataModule == nullptr) throw std::runtime_error("No settings database");
  return fDataModule->GetOption(aKey);
}

// The order matters: a value whose write failed wins over the database, then a missing or closed
// database is read directly so that it raises, and only after that is the kept value used.
QString TProgramParams::ReadKept(const QString& aKey) {
  const auto unstored = fUnstored.constFind(aKey);
  if (unstored != fUnstored.constEnd()) return *unstored;
  if (fDataModule == nullptr || !fDataModule->ProgConnection.isOpen()) return ReadOption(aKey);
  const std::uint64_t revision = fDataModule->Revision();
  // Any change the database counts, such as a SetOption or a reconnect, empties the whole cache at
  // once rather than one key.
  if (revision != fKeptRevision) {
    fKept.clear();
    fKeptRevision = revision;
  }
  const auto kept = fKept.constFind(aKey);
  if (kept != fKept.constEnd()) return *kept;
  const QString value = ReadOption(aKey);  // a failure keeps nothing
  fKept.insert(aKey, value);
  // Kept also when empty, so a missing key is not read again until the revision moves.
  return value;
}

void TProgramParams::WriteOption(const QString& aKey, const QString& aValue, const QString& aErrorName) {
  try {
    if (fDataModule == nullptr) throw std::runtime_error("No settings database");
    fDataModule->SetOption(aKey, aValue);
    fUnstored.remove(aKey);
  } catch (...) {
    // Kept so that ReadKept still returns what was set although the database does not hold it; a
    // later successful write of the key removes it.
    fUnstored.insert(aKey, aValue);
    if (_showRaise) throw EProgramParamsError(cErrWrite.arg(aErrorName));
  }
}

QString TProgramParams::ReadCachedPath(QString& aCache, const QString& aKey) {
  // An empty cache means not read yet, so a setting stored empty is read again on every call.
  if (aCache.isEmpty()) {
    try {
      aCache = ReadOption(aKey);
    } catch (...) {
      if (_showRaise) throw EProgramParamsError(cErrRead.arg(aKey));
    }
  }
  return aCache;
}

void TProgramParams::WriteCachedPath(QString& aCache, const QString& aKey, const QString& aValue) {
  if (aValue == aCache) return;
  // The member takes the new value before the write, so it shows even when the write fails.
  aCache = aValue;
  WriteOption(aKey, aValue, aKey);
}

QString TProgramParams::DownloadPath() {
  return ReadCachedPath(fDownloadPath, cKeyDownloadPath);
}
void TProgramParams::SetDownloadPath(const QString& aValue) {
  WriteCachedPath(fDownloadPath, cKeyDownloadPath, aValue);
}
QString TProgramParams::PathForTorrents() {
  return ReadCachedPath(fPathForTorrents, cKeyPathForTorrents);
}
void TProgramParams::SetPathForTorrents(const QString& aValue) {
  WriteCachedPath(fPathForTorrents, cKeyPathForTorrents, aValue);
}

TFolderUsingStyle TProgramParams::DownFolderStyle() {
  // fusEmpty stands for not read; a text that is not an integer leaves it so, and the next call
  // reads again.
  if (fDownFolderStyle == TFolderUsingStyle::fusEmpty) {
    try {
      const QString text = ReadOption(cKeyDownFolderStyle).trimmed();
      bool ok = false;
      const int value = text.toInt(&ok);
      if (ok) fDownFolderStyle = static_cast<TFolderUsingStyle>(value);
    } catch (...) {
      if (_showRaise) throw EProgramParamsError(cErrRead.arg(cKeyDownFolderStyle));
    }
  }
  return fDownFolderStyle;
}

void TProgramParams::SetDownFolderStyle(TFolderUsingStyle aValue) {
  if (aValue == fDownFolderStyle) return;
  fDownFolderStyle = aValue;
  WriteOption(cKeyDownFolderStyle, QString::number(static_cast<int>(aValue)), cKeyDownFolderStyle);
}

// A stored decimal; aDefault for a missing, empty, "0" or unreadable text.
int TProgramParams::ReadNumber(const QString& aKey, int aDefault) {
  int result = aDefault;
  try {
    bool ok = false;
    const int value = ReadKept(aKey).trimmed().toInt(&ok);
    // Example: a stored " 0 " trims to 0 and gives aDefault, so MaxActiveTorrents is then 20.
    if (ok && value != 0) result = value;
  } catch (...) {
    if (_showRaise) throw EProgramParamsError(cErrRead.arg(aKey));
  }
  return result;
}

int TProgramParams::MaxActiveTorrents() {
  return ReadNumber(cKeyMaxActiveTorrents, cDefMaxActiveTorrents);
}

void TProgramParams::SetMaxActiveTorrents(int aValue) {
  // Values of 1 or less are dropped without a write.
  if (aValue > 1) WriteOption(cKeyMaxActiveTorrents, QString::number(aValue), cKeyMaxActiveTorrents);
}

int TProgramParams::RefreshInterval() {
  // Example: a stored "50" reads as 100, "90000" as 60000, and a missing key as 300.
  return std::clamp(ReadNumber(cKeyRefreshInterval, cDefRefreshInterval), cMinRefreshInterval,
                    cMaxRefreshInterval);
}

void TProgramParams::SetRefreshInterval(int aValue) {
  if (aValue > 1) WriteOption(cKeyRefreshInterval, QString::number(aValue), cKeyRefreshInterval);
}

bool TProgramParams::HomeFlag() {
  try {
    // True unless the stored text is exactly "1", so a missing key gives true; a failed read gives
    // false.
    return ReadKept(cKeyHomeFlag) != QStringLiteral("1");
  } catch (...) {
    return false;
  }
}

void TProgramParams::SetHomeFlag(bool aValue) {
  // Stored inverted: true is written as "0" and false as "1", matching HomeFlag.
  WriteOption(cKeyHomeFlag, aValue ? QStringLiteral("0") : QStringLiteral("1"),
              QStringLiteral("SetHomeFlag"));
}

bool TProgramParams::NeedShutdown() {
  try {
    // Only an exact "1" is true; a missing key or a failed read gives false.
    return ReadKept(cKeyNeedShutdown) == QStringLiteral("1");
  } catch (...) {
    return false;
  }
}

void TProgramParams::SetNeedShutdown(bool aValue) {
  WriteOption(cKeyNeedShutdown, aValue ? QStringLiteral("1") : QStringLiteral("0"),
              QStringLiteral("SetNeedShutdown"));
}

QRect TProgramParams::MainRect() {
  QRect r = cDefMainRect;
  // Each key with a decimal value replaces its part; the database's failure passes on.
  auto part = [this](const QString& aKey, int aCurrent) {
    const QString text = ReadOption(aKey).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : aCurrent;
  };
  // Example: with only main_left stored, as "300", the result is (300, 180, 650, 280).
  const int left = part(cKeyMainLeft, r.x());
  const int top = part(cKeyMainTop, r.y());
  const int width = part(cKeyMainWidth, r.width());
  const int height = part(cKeyMainHeight, r.height());
  return QRect(left, top, width, height);
}

void TProgramParams::SetMainRect(const QRect& aValue) {
  const QString name = QStringLiteral("Main_window_rectangle");
  try {
    if (fDataModule == nullptr) throw std::runtime_error("No settings database");
    // Each part is stored by its own SetOption; a failure stops at that part, the parts before it
    // stay stored, and nothing goes to fUnstored.
    fDataModule->SetOption(cKeyMainLeft, QString::number(aValue.x()));
    fDataModule->SetOption(cKeyMainTop, QString::number(aValue.y()));
    fDataModule->SetOption(cKeyMainWidth, QString::number(aValue.width()));
    fDataModule->SetOption(cKeyMainHeight, QString::number(aValue.height()));
  } catch (...) {
    if (_showRaise) throw EProgramParamsError(cErrWrite.arg(name));
  }
}

void TProgramParams::SetDefaultValues(int aSetRg) {
  (void)aSetRg;
  // Write failures are swallowed here whatever _showRaise was; on leaving, the flag is set to
  // true.
  TQuietScope quiet(_showRaise);
  try {
    SetDownFolderStyle(TFolderUsingStyle::fusDynamic);
    SetNeedShutdown(false);
  } catch (...) {
  }
}

QString TProgramParams::TotalParamKey(int aInd) {
  // Only these five indexes have keys; any other gives an empty key, which getTotalParam answers
  // with its default and setTotalParam ignores.
  switch (aInd) {
    case 1:
      return QStringLiteral("total_DownSize");
    case 2:
      return QStringLiteral("total_UpSize");
    case 5:
      return QStringLiteral("total_Count");
    case 11:
      return QStringLiteral("maxDownSpeed");
    case 12:
      return QStringLiteral("maxUpSpeed");
    default:
      return QString();
  }
}

TStoredTotals TProgramParams::LoadTotals() {
  // Each total that is missing, unreadable or fails to read comes back as 0.
  const auto read = [this](TTotalParam aParam) { return getTotalParam(static_cast<int>(aParam), 0); };
  TStoredTotals totals;
  totals.DownSize = read(TTotalParam::DownSize);
  totals.UpSize = read(TTotalParam::UpSize);
  totals.Count = read(TTotalParam::Count);
  totals.MaxDownSpeed = read(TTotalParam::MaxDownSpeed);
  totals.MaxUpSpeed = read(TTotalParam::MaxUpSpeed);
  return totals;
}

void TProgramParams::SaveTotals(const TStoredTotals& aTotals) {
  const auto write = [this](TTotalParam aParam, double aValue) {
    setTotalParam(static_cast<int>(aParam), aValue);
  };
  write(TTotalParam::DownSize, aTotals.DownSize);
  write(TTotalParam::UpSize, aTotals.UpSize);
  write(TTotalParam::Count, aTotals.Count);
  write(TTotalParam::MaxDownSpeed, aTotals.MaxDownSpeed);
  write(TTotalParam::MaxUpSpeed, aTotals.MaxUpSpeed);
}

double TProgramParams::getTotalParam(int aInd, double aDef) {
  const QString key = TotalParamKey(aInd);
  if (key.isEmpty()) return aDef;
  try {
    const QString text = ReadOption(key).trimmed();
    if (text.isEmpty()) return aDef;
    // Neither form is ever written with digit grouping: "1,234" is a decimal comma.
    QLocale fixed = QLocale::c();
    // Example: "1234.5" parses in the C locale; "1,5" fails there, the comma taken as a rejected
    // group separator, and then parses as 1.5 in a user locale with a decimal comma.
    fixed.setNumberOptions(QLocale::RejectGroupSeparator);
    QLocale user;
    user.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    double value = fixed.toDouble(text, &ok);
    if (!ok) value = user.toDouble(text, &ok);
    return ok ? value : aDef;
  } catch (...) {
    return aDef;
  }
}

void TProgramParams::setTotalParam(int aInd, double avalue) {
  const QString key = TotalParamKey(aInd);
  if (key.isEmpty()) return;
  try {
    // Written in the C locale with up to 15 significant digits, e.g. 1234567.5 as "1234567.5", so
    // that getTotalParam's first parse reads it back; failures and a missing database are ignored.
    if (fDataModule != nullptr) fDataModule->SetOption(key, QLocale::c().toString(avalue, 'g', 15));
  } catch (...) {
  }
}
