// Typed, partly cached access to the named settings of the settings database.
//
//   property           key                 stored        read default / rule
//   DownloadPath       "DownloadPath"      folder        ""   (cached once non-empty)
//   PathForTorrents    "PathForTorrents"   folder        ""   (cached once non-empty)
//   DownFolderStyle    "DownFolderStyle"   "0".."2"      fusEmpty (cached once not fusEmpty)
//   MaxActiveTorrents  "MaxActiveTorrents" decimal       20 for missing/""/"0"; writes only > 1
//   RefreshInterval    "RefreshInterval"   decimal ms    300 for missing/""/"0"; then clamped
//                                                        to 100..60000; writes only > 1
//   HomeFlag           "HOME_Flag"         "0" = True    False only for exactly "1"
//   NeedShutdown       "NeedShutdown"      "1" = True    True only for exactly "1"
//   MainRect           "main_left", "main_top", "main_width", "main_height"
//                                          decimal       180, 180, 650, 280
//
// Failing accessors raise EProgramParamsError with "Ошибка получения параметра "<key>" из
// базы данных" or "Ошибка сохранения параметра "<key>" в базу данных" (HomeFlag,
// NeedShutdown and MainRect writers name "SetHomeFlag", "SetNeedShutdown" and
// "Main_window_rectangle"); reading HomeFlag or NeedShutdown never raises (False); reading
// MainRect passes the database's own ESqlError on.
//
// Running totals (getTotalParam / setTotalParam) by index: 1 "total_DownSize",
// 2 "total_UpSize", 5 "total_Count", 11 "maxDownSpeed", 12 "maxUpSpeed". A total is
// written in one fixed form (C locale, up to 15 significant digits: "1234.5", "1e+20")
// and read back in that form or in the user's own number format ("1234,5"), so a change
// of the user's locale never loses it.
//
// MaxActiveTorrents, RefreshInterval, HomeFlag and NeedShutdown (read at every tick) keep the
// stored text in memory; it is read again once the settings database has been written to
// through its TProgramData (any write, by anyone) or reconnected. A closed connection is
// always asked, so its failure shows as before.
//
// A write the database refuses (a full disk) still takes effect for the rest of the run: the
// kept settings read the value written until a later write of the key is stored.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <stdexcept>

#include <QHash>
#include <QRect>
#include <QString>

class TProgramData;

// How the default download folder is chosen (stored as the number).
enum class TFolderUsingStyle : int {
  fusEmpty = 0,    // not set
  fusStatic = 1,   // new torrents go to the fixed DownloadPath
  fusDynamic = 2,  // the folder of the last added torrent becomes the next default
};

class EProgramParamsError : public std::runtime_error {
 public:
  explicit EProgramParamsError(const QString& aMessage)
      : std::runtime_error(aMessage.toStdString()), fMessage(aMessage) {}
  QString Message() const { return fMessage; }

 private:
  QString fMessage;
};

// The running totals kept between runs, by the indexes of getTotalParam / setTotalParam.
enum class TTotalParam { DownSize = 1, UpSize = 2, Count = 5, MaxDownSpeed = 11, MaxUpSpeed = 12 };

struct TStoredTotals {
  double DownSize = 0;
  double UpSize = 0;
  double Count = 0;
  double MaxDownSpeed = 0;
  double MaxUpSpeed = 0;
};

class TProgramParams {
 public:
  explicit TProgramParams(TProgramData* DataModule);
  virtual ~TProgramParams() = default;
  TProgramParams(const TProgramParams&) = delete;
  TProgramParams& operator=(const TProgramParams&) = delete;

  // The defaults of a first run: DownFolderStyle fusDynamic, NeedShutdown False. Failures
  // are ignored. aSetRg is not used.
  void SetDefaultValues(int aSetRg);

  // All the running totals at once; a total that cannot be read is 0.
  TStoredTotals LoadTotals();
  void SaveTotals(const TStoredTotals& aTotals);

  // The total with that index; aDef when the index has no key, there is no value, or it
  // cannot be read. Never raises.
  double getTotalParam(int aInd, double aDef);
  // Stores the total; an index without a key does nothing. Never raises.
  void setTotalParam(int aInd, double avalue);
  // The key of a total index; "" when it has none.
  static QString TotalParamKey(int aInd);

  QString DownloadPath();
  void SetDownloadPath(const QString& aValue);
  QString PathForTorrents();
  void SetPathForTorrents(const QString& aValue);
  TFolderUsingStyle DownFolderStyle();
  void SetDownFolderStyle(TFolderUsingStyle aValue);
  int MaxActiveTorrents();
  void SetMaxActiveTorrents(int aValue);
  int RefreshInterval();
  void SetRefreshInterval(int aValue);
  bool HomeFlag();
  void SetHomeFlag(bool aValue);
  bool NeedShutdown();
  void SetNeedShutdown(bool aValue);
  // x, y, width and height as stored; the window's right edge is x + width (not
  // QRect::right(), which is one less).
  QRect MainRect();
  void SetMainRect(const QRect& aValue);

 private:
  QString ReadOption(const QString& aKey);
  // ReadOption through the in-memory copy (see the top of this file).
  QString ReadKept(const QString& aKey);
  void WriteOption(const QString& aKey, const QString& aValue, const QString& aErrorName);
  QString ReadCachedPath(QString& aCache, const QString& aKey);
  void WriteCachedPath(QString& aCache, const QString& aKey, const QString& aValue);
  int ReadNumber(const QString& aKey, int aDefault);

  bool _showRaise = true;
  TProgramData* fDataModule;
  QString fPathForTorrents;
  QString fDownloadPath;
  TFolderUsingStyle fDownFolderStyle = TFolderUsingStyle::fusEmpty;
  QHash<QString, QString> fKept;      // stored texts read since fKeptRevision
  QHash<QString, QString> fUnstored;  // texts written whose write the database refused
  std::uint64_t fKeptRevision = 0;
};
