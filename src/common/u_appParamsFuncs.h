// Facts about the user and the machine, and the map of the system's folders.
#pragma once

#include <QString>

// Facts about the user and the machine, and the folder map. All may be called from any
// thread and hold no state.

// Folder numbers as the program names them.
inline constexpr int CSIDL_APPDATA = 26;        // roaming application data: ~/.config
inline constexpr int CSIDL_LOCAL_APPDATA = 28;  // local application data: ~/.local/share

// The one place that asks the system for the application-data folders. The folder
// without a trailing "/"; empty for an unknown number or when the system has none.
QString GetShellFolderPath(int aCSIDL);

// Makes the per-user folder appName in the roaming application-data folder (else in the
// local one), with every missing parent. Result: 0 made or already present (aDir then
// names it, without a trailing "/"), 10 not made, 100 an error while making, -100 no
// application-data folder. aDir is only written on success. An empty appName throws
// std::logic_error.
int CreateAppCurrentUserDirectory(const QString& appName, QString& aDir);

// Membership of the system's administrator groups ("sudo", "wheel", "admin") for the
// user; "elevated" means running as root.
bool IsUserInAdminGroup();
bool IsUserInBuiltinGroup(int aRid);  // aRid 544: running elevated (effective uid 0)
bool IsUserAdmin();

// The login name of the process's user. Throws std::runtime_error when it cannot be read.
QString GetWinUserName();

// The system's major version number (the kernel's major number) and its short name
// ("linux6"); 0 and empty when unknown. IsWin64: a 64-bit machine.
int GetWinVersionNum();
QString GetWinVersionAbb();
bool IsWin64();

// "USER:<name> cat:<user|puser|admin>" for aRegime 0 or 1, else empty; aUserType gets
// 0, 1, 2 (-1 when the group check failed).
QString GetUserInfo(int aRegime, int& aUserType);
QString GetUserInfoStr(int aRegime);
// "WIN:<abbreviation> arch:<64|32>" for aRegime 0 or 1, else empty.
QString GetOSInfoStr(int aRegime);
