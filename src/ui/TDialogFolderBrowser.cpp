/*
 * Asks for a folder, starting the dialog at aFolder; a cancel (empty answer) returns false and
 * leaves aFolder untouched.
 */
#include "ui/TDialogFolderBrowser.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

bool TDialogFolderBrowser::Browse(const QString& aTitle, QString& aFolder) {
  const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), aTitle, aFolder);
  if (chosen.isEmpty()) return false;
  // QDir::cleanPath turns separators into "/" and drops redundant ones and "." and ".." parts, so
  // "C:\a\..\b\" comes back as "C:/b".
  aFolder = QDir::cleanPath(chosen);
  return true;
}
