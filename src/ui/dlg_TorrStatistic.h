// The statistics window (TTorrStatistic).
#pragma once

#include <QStringList>

#include "torrent/UTotalCollectionRec.h"
#include "ui/fm_TorrMessage.h"

class QPushButton;
class QTableWidget;
class QWidget;

// The statistics window: a two-column grid with the downloaded and uploaded totals and the
// highest speeds of a copy of the totals, and "OK".
class TTorrStatistic : public TTorrMessageForm2 {
  Q_OBJECT

 public:
  explicit TTorrStatistic(QObject* aOwner = nullptr);

  // The four labels of column 0, and the four value texts of column 1 for the totals:
  //   DownSize, UpSize      size texts (FormatSizeF)      0 -> "0 b", 1536 -> "1,50 kb"
  //   maxDownSpeed, maxUpSpeed   truncated to whole bytes per second, then speed texts
  //                              (FormatSpeed)         1023.9 -> "1023 b/s"
  static QStringList RowLabels();
  static QStringList RowValues(const TTotalCollectionRec& aTotals);
  // Fills the grid: the labels in column 0, the values of aTotals in column 1.
  void ShowTotals(const TTotalCollectionRec& aTotals);

 protected:
  void LayoutClient() override;

 private:
  // The window's parts, each with its field's name as object name (tests find them by it:
  // ChildNamed<QPushButton>(*form, "btn1")).
  struct TParts {
    QTableWidget* StringGrid1 = nullptr;
    QWidget* lytBottom = nullptr;
    TRectangle* RectangleBt = nullptr;
    QPushButton* btn1 = nullptr;
  };
  TParts FUi;
  void StringGrid1ApplyStyleLookup();
};

// Shows the statistics of aTotals modally, owned by aOwner (the main window). True when it
// was closed with "OK". A second request while the window is open only raises it (false).
bool ShowTorrStatistic(QWidget* AOwner, TTotalCollectionRec Totals);
