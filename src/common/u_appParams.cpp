/*
 * Builds the single AppParams record from the command line, the version record and the per-user
 * folder. It also offers captions, the one-line start summary, and deletion of the per-user folder
 * for the uninstall regime. The constructor works in a fixed order: the version comes first, then
 * file paths and arguments, then the per-user folder. The folder result decides userPath and every
 * file name built from it. User and system facts come last, and each query is guarded so that a
 * failure leaves a default. A static finaliser deletes the instance at program end.
 */
#include "common/u_appParams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/u_appParamsFuncs.h"
#include "common/u_getVersion.h"

twAppParams* AppParams = nullptr;

namespace {

// Frees the instance when the program ends.
struct TAppParamsFinaliser {
  // Runs during static destruction; resetting the pointer lets later readers see null instead of a
  // freed object.
  ~TAppParamsFinaliser() {
    delete AppParams;
    AppParams = nullptr;
  }
} gFinaliser;

QString WithSlash(const QString& aPath) {
  return aPath.endsWith(QLatin1Char('/')) ? aPath : aPath + QLatin1Char('/');
}

// Deletes everything inside aDir, and aDir itself with aRemoveDir. Links are removed
// themselves, never followed. False once any entry could not be removed.
bool DeleteDirTree(const QString& aDir, bool aClearAttr, bool aStopOnError, bool aRemoveDir) {
  const QFileInfo top(aDir);
  // A link given as aDir is never entered. It is removed only when aRemoveDir asks for that;
  // otherwise the call succeeds and leaves it alone.
  if (top.isSymLink()) return aRemoveDir ? QFile::remove(aDir) : true;
  if (!top.isDir()) return false;
  constexpr QFileDevice::Permissions kOwnerAll =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  // The owner's read, write and execute rights are added so the folder's entries can be listed and
  // removed.
  if (aClearAttr) QFile::setPermissions(aDir, QFile::permissions(aDir) | kOwnerAll);

  bool result = true;
  const QFileInfoList entries =
      QDir(aDir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& e : entries) {
    const QString path = e.absoluteFilePath();
    bool ok;
    // Links are tested before isDir, which follows links, so a link to a folder is removed instead
    // of being recursed into.
    if (e.isSymLink()) {
      ok = QFile::remove(path);
    } else if (e.isDir()) {
      ok = DeleteDirTree(path, aClearAttr, aStopOnError, true);
    } else {
      if (aClearAttr)
        QFile::setPermissions(path,
                              QFile::permissions(path) | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      ok = QFile::remove(path);
    }
    if (!ok) {
      result = false;
      if (aStopOnError) return false;
    }
  }
  // The folder itself is removed only when every entry went; after a failure it is left in place.
  if (result && aRemoveDir && !QDir().rmdir(aDir)) result = false;
  return result;
}

}  // namespace

QStringList twAppParams::ArgsFromMain(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return args;
}

int twAppParams::RegimeOfArgument(const QString& aArg) {
  // The "." test comes first and overrides any word match, even UNINSTALL.
  if (aArg.contains(QLatin1Char('.'))) return 0;
  const QString upper = aArg.toUpper();
  const qsizetype un = upper.indexOf(QLatin1String("UNINSTALL"));
  // indexOf gives only the earliest match, and it must sit at 0 or 1, which allows one leading
  // character such as "/".
  if (un == 0 || un == 1) return -1;
  const qsizetype in = upper.indexOf(QLatin1String("INSTALL"));
  if (in == 0 || in == 1) return 1;
  return 0;
}

twAppParams::twAppParams(const QStringList& aArgs, int aRg, int aSetType, int averPrec,
                         const QString& aSubDir, const QString& aSettingsExt, const QString& aResExt,
                         bool aOneFlag)
    : FArgs(aArgs) {
  (void)aRg;
  (void)aOneFlag;
  aStartTime = QDateTime::currentDateTime();

  // A precision outside 1..4 falls back to 3.
  versionPrecision = (averPrec >= 1 && averPrec <= 4) ? averPrec : 3;
  versionStr = GetAppVersion(versionPrecision);  // "GetAppVersion Error" leaves the constructor
  // versionPrecision becomes the count returned by ParseVersionNums, and versionTrimStr joins at
  // most that many of versionNums.
  versionPrecision = ParseVersionNums(versionStr, versionNums.data(), 3);
  if (!versionStr.isEmpty()) {
    QStringList parts;
    for (int i = 0; i < versionPrecision && i < static_cast<int>(versionNums.size()); ++i)
      parts << QString::number(versionNums[static_cast<size_t>(i)]);
    versionTrimStr = parts.join(QLatin1Char('.'));
  }

  const QString arg0 = FArgs.value(0);
  aFileName = arg0;
  const QString folder = QFileInfo(arg0).path();
  // A bare program name without "/" has no usable folder, so the current directory is used
  // instead.
  aFilePath = (arg0.contains(QLatin1Char('/')) && !folder.isEmpty()) ? WithSlash(folder)
                                                                     : WithSlash(QDir::currentPath());

  runParams[0] = arg0.trimmed();
  if (FArgs.size() >= 2) {
    const QString a1 = FArgs[1];
    if (!a1.isEmpty()) runRegime = RegimeOfArgument(a1);
    runParam1 = a1;
    runParams[1] = a1;
  }
  if (FArgs.size() >= 3) {
    const QString a2 = FArgs[2];
    // A non-empty argument 2 overrides the regime from argument 1: "/install" followed by "x" ends
    // as 0.
    if (!a2.isEmpty()) runRegime = RegimeOfArgument(a2);
    runParams[2] = a2;
  }
  // Arguments beyond index 10 are not stored in runParams but stay in FArgs.
  for (qsizetype i = 3; i < FArgs.size() && i <= 10; ++i) runParams[static_cast<size_t>(i)] = FArgs[i];

  AppName = QFileInfo(arg0).completeBaseName();
  appSubDirectory = aSubDir.isEmpty() ? AppName : aSubDir;

  QString dir;
  createErrorCode = CreateAppCurrentUserDirectory(appSubDirectory, dir);
  // On failure every derived file name lands in the current directory; createErrorCode then keeps
  // DeleteUserFiles away from it.
  userPath = createErrorCode == 0 ? WithSlash(dir) : WithSlash(QDir::currentPath());

  settingsFilename = userPath + AppName + QLatin1Char('.') + aSettingsExt;
  logFilename = userPath + AppName + QStringLiteral(".log");
  if (!aResExt.isEmpty()) resFilename = userPath + AppName + QLatin1Char('.') + aResExt;

  settingsType = aSetType;

  try {
    userType = 0;
    // The checks run in order, so an elevated user ends at 2 even when also in the group; the
    // value indexes kTypes.
    if (IsUserInAdminGroup()) userType = 1;
    if (IsUserAdmin()) userType = 2;
    static const char* const kTypes[] = {"user", "puser", "admin"};
    userTypeStr = QLatin1String(kTypes[userType]);
  } catch (...) {
    userType = -1;
    userTypeStr.clear();
  }
  try {
    userName = GetWinUserName();
  } catch (...) {
    userName.clear();
  }
  try {
    os64 = IsWin64();
  } catch (...) {
    os64 = false;
  }
  try {
    osVersionNum = GetWinVersionNum();
    osAbb = GetWinVersionAbb();
    oldWinFlag = osVersionNum < 7;
  } catch (...) {
    // If a query throws, osAbb is cleared, while osVersionNum and oldWinFlag keep whatever was set
    // before the throw.
    osAbb.clear();
  }
}

void twAppParams::FillCaptions(const QString& appLName, const QString& appCapt, int aSign) {
  (void)aSign;
  AppLangName = appLName.trimmed();
  // An empty language name falls back to the program's file name.
  if (AppLangName.isEmpty()) AppLangName = AppName;
  // A non-empty appCapt replaces the language name in both appCaption and dlgCaptionPart.
  const QString name = appCapt.isEmpty() ? AppLangName : appCapt;
  appCaption = name + QStringLiteral(" - ") + versionTrimStr + versionTypeStr;
  dlgCaptionPart = name;
}

bool twAppParams::DeleteUserFiles(bool aDeleteDir) {
  (void)aDeleteDir;
  // userPath falls back to the current directory when the per-user folder could not be
  // made; that folder is not ours to delete.
  if (createErrorCode != 0) return true;
  QString dir = userPath;
  while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
  if (dir.isEmpty() || dir == QLatin1String("/")) return true;
  const QFileInfo fi(dir);
  // A dangling link reports that it does not exist, so isSymLink keeps it for removal.
  if (!fi.exists() && !fi.isSymLink()) return true;
  try {
    return DeleteDirTree(dir, true, false, true);
  } catch (...) {
    return false;
  }
}

QString twAppParams::runRegimeToStr() const {
  return QString::number(runRegime);
}

QString twAppParams::getShortInfo(int agRegime) const {
  if (agRegime == 11) return {};
  return AppName + QLatin1Char('(') + versionStr + QStringLiteral("),ut=") + userTypeStr +
         QStringLiteral(",os=") + osAbb + QLatin1Char('(') +
         (os64 ? QStringLiteral("64") : QStringLiteral("32")) + QStringLiteral("),appRG=") +
         QString::number(runRegime) + (flAutorun ? QStringLiteral("(a)") : QString()) + QLatin1Char(';');
}

QString twAppParams::getCommandStr(const QString& aDivider) const {
  QString s;
  for (qsizetype i = 0; i < FArgs.size(); ++i) {
    if (i <= 10)
      s += runParams[static_cast<size_t>(i)] + aDivider;
    else
      s += QLatin1Char('>') + FArgs[i] + aDivider;
  }
  return s;
}

bool twAppParams::IsUpdatedFromVersion(const QString& aSiteVersionStr) const {
  if (aSiteVersionStr.isEmpty()) return false;
  return CompareVersionStrings(versionStr, aSiteVersionStr);
}
