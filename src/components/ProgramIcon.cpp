/*
 * Gives the application its name, desktop entry and window icon: the themed icon, or else two
 * built-in pictures.
 */
#include "components/ProgramIcon.h"

#include <QGuiApplication>

QIcon ProgramIcon() {
  QIcon builtIn;
  builtIn.addFile(QStringLiteral(":/icons/TrayIcon.png"));
  builtIn.addFile(QStringLiteral(":/icons/logo.png"));
  return QIcon::fromTheme(kDesktopEntryId, builtIn);
}

void SetDesktopIdentity(QGuiApplication& aApp) {
  aApp.setApplicationName(kWindowClassName);
  aApp.setDesktopFileName(kDesktopEntryId);
  aApp.setWindowIcon(ProgramIcon());
}
