#pragma once

// The program as the desktop knows it: the desktop entry's id (which also names the program's
// icon in the icon theme and its AppStream component), the window class that the entry's
// StartupWMClass names, and the program's icon, taken from the icon theme when the program is
// installed and from the pictures built into it otherwise.

#include <QIcon>
#include <QString>

class QGuiApplication;

// The desktop entry <id>.desktop and the themed icon <id> installed with the program.
inline const QString kDesktopEntryId = QStringLiteral("net.vexasoft.MorvaneTorrent");
// The class of the program's windows (the WM_CLASS class on X11).
inline const QString kWindowClassName = QStringLiteral("MorvaneTorrent");

// The themed icon kDesktopEntryId; the built-in logo when the theme has none.
QIcon ProgramIcon();

// Gives the application its name (hence the window class), its desktop entry and its
// window icon, so the desktop groups the program's windows under its menu entry.
void SetDesktopIdentity(QGuiApplication& aApp);
