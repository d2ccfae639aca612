#pragma once

#include <QIcon>
#include <QPoint>
#include <QString>

#include "components/nFMX_Trayicon.h"

namespace mttest {

// A notification area that shows nothing: the main window under test or benchmark never
// reaches the desktop's tray.
class TQuietTray final : public ITrayBackend {
 public:
  void Add(const QIcon&, const QString&) override {}
  void Modify(const QIcon&, const QString&) override {}
  void Remove() override {}
  void ShowBalloon(const QString&, const QString&, TBalloonIconType) override {}
  QIcon LoadIcon(const QString&) override { return QIcon(); }
  QIcon ApplicationIcon() override { return QIcon(); }
  QPoint CursorPos() override { return QPoint(); }
  void PopupMenu(QMenu*, const QPoint&) override {}
};

}  // namespace mttest
