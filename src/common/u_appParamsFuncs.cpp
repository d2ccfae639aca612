/*
 * Answers questions about the process's user and machine using POSIX calls and Qt, under names
 * that take the folder numbers CSIDL_APPDATA and CSIDL_LOCAL_APPDATA. GetShellFolderPath maps
 * those numbers to Qt's writable standard locations, and CreateAppCurrentUserDirectory builds on
 * it to make a per-user folder. The group checks read the effective ids and the group database.
 * GetUserInfo combines them with the login name into a one-line summary, and GetOSInfoStr does the
 * same for the kernel's major release and the CPU architecture. Nothing is kept between calls.
 */
#include "common/u_appParamsFuncs.h"

#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include <QDir>
#include <QStandardPaths>
#include <QSysInfo>

QString GetShellFolderPath(int aCSIDL) {
  QStandardPaths::StandardLocation loc;
  switch (aCSIDL) {
    case CSIDL_APPDATA:
      loc = QStandardPaths::GenericConfigLocation;
      break;
    case CSIDL_LOCAL_APPDATA:
      loc = QStandardPaths::GenericDataLocation;
      break;
    default:
      // Any other number has no mapping, so the caller gets an empty string instead of some
      // unrelated folder.
      return {};
  }
  // The trailing-slash loop below keeps a bare "/" (size 1) intact but turns "/home/u/.config/"
  // into "/home/u/.config", so callers can append "/" plus a name exactly once.
  QString path = QStandardPaths::writableLocation(loc);
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

int CreateAppCurrentUserDirectory(const QString& appName, QString& aDir) {
  if (appName.isEmpty()) throw std::logic_error("CreateAppCurrentUserDirectory: application name is empty!");
  QString base = GetShellFolderPath(CSIDL_APPDATA);
  // The local data folder is the fallback only when no config location is available.
  if (base.isEmpty()) base = GetShellFolderPath(CSIDL_LOCAL_APPDATA);
  if (base.isEmpty()) return -100;
  const QString folder = base + QLatin1Char('/') + appName;
  try {
    // mkpath also returns true when the folder already exists, so a second run returns 0 as well.
    // On each failure path aDir is left untouched.
    if (!QDir().mkpath(folder)) return 10;
  } catch (...) {
    return 100;
  }
  aDir = folder;
  return 0;
}

namespace {

// Names of the user's groups, the primary one included.
std::vector<QString> UserGroupNames() {
  std::vector<QString> names;
  // A first call with size 0 only counts the supplementary groups, and the vector is sized to that
  // count.
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> ids(count > 0 ? count : 0);
  // If the second call fails, for example because the list grew between the two calls, the
  // supplementary ids are dropped and only the effective group is checked.
  if (count > 0 && getgroups(count, ids.data()) < 0) ids.clear();
  // The effective group is added because getgroups need not report it. A duplicate id only adds a
  // duplicate name, which the membership checks tolerate.
  ids.push_back(getegid());
  for (gid_t id : ids) {
    // Ids with no entry in the group database are skipped rather than named.
    if (const group* g = getgrgid(id)) names.push_back(QString::fromLocal8Bit(g->gr_name));
  }
  return names;
}

}  // namespace

bool IsUserInAdminGroup() {
  // An effective uid of 0 counts without looking at any group.
  if (geteuid() == 0) return true;
  for (const QString& n : UserGroupNames()) {
    if (n == QLatin1String("sudo") || n == QLatin1String("wheel") || n == QLatin1String("admin")) return true;
  }
  return false;
}

bool IsUserInBuiltinGroup(int aRid) {
  switch (aRid) {
    case 544:  // administrators: only when actually running elevated
      return geteuid() == 0;
    case 545:  // users
      return true;
    // Only the two numbers above are recognised; every other number answers false.
    default:
      return false;
  }
}

bool IsUserAdmin() {
  return IsUserInBuiltinGroup(544);
}

QString GetWinUserName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return QString::fromLocal8Bit(found->pw_name);
  const QByteArray env = qgetenv("USER");
  if (!env.isEmpty()) return QString::fromLocal8Bit(env);
  throw std::runtime_error("Couldn't read the user name");
}

int GetWinVersionNum() {
  utsname u{};
  if (uname(&u) != 0) return 0;
  // Only the release text before the first dot is read. "6.5.0-generic" gives 6, and text that
  // does not start with a number gives 0 through toInt.
  return QString::fromLatin1(u.release).section(QLatin1Char('.'), 0, 0).toInt();
}

QString GetWinVersionAbb() {
  const int major = GetWinVersionNum();
  // A zero result, including a failed uname, gives an empty abbreviation.
  if (major <= 0) return {};
  return QStringLiteral("linux") + QString::number(major);
}

bool IsWin64() {
  const QString arch = QSysInfo::currentCpuArchitecture();
  // Any architecture name containing "64" counts, such as "x86_64" or "arm64".
  return arch.contains(QLatin1String("64"));
}

QString GetUserInfo(int aRegime, int& aUserType) {
  int type = 0;
  QString category;
  try {
    if (IsUserInAdminGroup()) type = 1;
    // Order matters here. Root passes both checks, so 2 overwrites 1, and type then indexes
    // kCategories as 0, 1 or 2.
    if (IsUserAdmin()) type = 2;
    static const char* const kCategories[] = {"user", "puser", "admin"};
    category = QLatin1String(kCategories[type]);
  } catch (...) {
    type = -1;
    category = QStringLiteral("errUser");
  }
  QString name = QStringLiteral("unknown");
  try {
    // A failed name lookup still yields a summary, with err_getUser in place of the name.
    name = GetWinUserName();
  } catch (...) {
    name = QStringLiteral("err_getUser");
  }
  // aUserType is written for every aRegime, even when the returned text is empty.
  aUserType = type;
  if (aRegime == 0 || aRegime == 1)
    return QStringLiteral("USER:") + name + QStringLiteral(" cat:") + category;
  return {};
}

QString GetUserInfoStr(int aRegime) {
  int type = 0;
  // The user type is computed and then discarded.
  return GetUserInfo(aRegime, type);
}

QString GetOSInfoStr(int aRegime) {
  if (aRegime != 0 && aRegime != 1) return {};
  return QStringLiteral("WIN:") + GetWinVersionAbb() + QStringLiteral(" arch:") +
         (IsWin64() ? QStringLiteral("64") : QStringLiteral("32"));
}
