// Shell, file and formatting helpers shared by the whole program: folders, sizes and speeds as
// text, deleting a torrent's files.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/TPowerOff.h"
#include "platform/TShell.h"

// Shell, file and formatting helpers shared by the whole program. Paths use "/".

// The program file's version text ("3.0.28.0"); empty when the program carries no
// version record.
QString GetExeFileVersion();

// The user's roaming application-data folder, ending in "/". Throws std::runtime_error
// "Couldn't get path to the user's AppData folder" when there is none.
QString GetAppDataPath();

// Writes the bytes of the program resource aResName (Qt resource ":/" + aResName) to
// aFileName, creating or overwriting it. With aMustExist every failure throws
// std::runtime_error "Couldn't load resorce file <name> to directory <path>"; without it
// failures are silent.
void SaveResourceToFile(const QString& aResName, const QString& aFileName, bool aMustExist);

// The modal folder chooser. True when the user chose a folder; aFolder then holds it
// (no trailing "/"). Cancelled, or no chooser registered by the window layer: false and
// aFolder unchanged.
bool BrowseForFolder(const QString& aTitle, QString& aFolder);

// Opens aPath with the desktop's default application.
void ShellOpen(const QString& aPath);

// Opens the file manager on aFolder with the listed files (relative to aFolder) selected.
// Names that would lead outside aFolder are left out. Returns at once; aDone gets the
// outcome later on this thread's event loop (Shown, or FolderOpened when no file manager
// answered and the folder was opened instead).
void ShowFilesInExplorer(const QString& aFolder, const QStringList& aNames, TShell::TShowDone aDone = {});

// Resolves aName (a relative path that may come from a .torrent file) against aBase.
// True, with the full path in aFull, only when the result stays strictly inside aBase:
// no absolute name, no ".." step leading out, and no folder on the way that is a
// symbolic link. The last component may itself be a link; it is then the link that is
// meant, never its target.
//   base "/d", "a/b.txt"      -> "/d/a/b.txt"
//   base "/d", "../x", "/etc" -> refused
//   base "/d", "lnk/f" where /d/lnk is a link -> refused
bool ResolveInsideFolder(const QString& aBase, const QString& aName, QString* aFull);

// Deletes each listed file (relative to aBase) and then every folder that it leaves
// empty, climbing towards aBase but never touching aBase or anything above it. Files are
// handled in list order; a failure with one does not stop the others. Links are removed,
// never followed; names that lead outside aBase are refused and count as failures.
//   base B, names "A/S/one", "A/S/two": after "one" the climb stops at B/A/S (not empty);
//   after "two", B/A/S and then B/A go; B stays even when empty.
// True only when every file and every emptied folder was removed (a missing file is
// fine). Never throws.
bool DeleteFilesAndEmptyDirs(const QString& aBase, const QStringList& aNames);

// Shutdown flags as the program passes them; PowerOff + Force = 12.
inline constexpr unsigned EWX_POWEROFF = 0x00000008;
inline constexpr unsigned EWX_FORCE = 0x00000004;

// Asks the system to power off (aFlags: EWX_* above) and returns at once; aDone learns
// later, on this thread's event loop, whether the request was accepted. Flags without
// EWX_POWEROFF are refused (aDone(false), also later).
void ShutdownWindows(unsigned aFlags, TPowerOff::TPowerOffDone aDone = {});

// Size and speed texts: number, one blank, unit; units are multiples of 1024. A number
// with decimals is rounded to six significant digits and then to exactly two decimals
// (each rounding takes halves away from zero), written with the user's decimal separator
// and without digit grouping; more than six integer digits give the exponent form.
//
//   FormatSize(1024)        "1024 b"        FormatSize(1025)        "1,00 kb"
//   FormatSize(1152)        "1,13 kb"       (1.125 kb: the half goes up)
//   FormatSize(1073741824)  "1024,00 Mb"    FormatSizeF(1073741824) "1,00 Gb"
//   FormatSizeF(512.6)      "513 b"         FormatSpeed(2^40)       ""  (out of range)
//   12345.678 Gb            "12345,70 Gb"   (six significant digits first)
QString FormatSize(quint64 aSize);
QString FormatSizeF(long double aSize);
QString FormatSpeed(quint64 aSpeed);
