/*
 * Shows the download totals in a fixed two-column grid with an OK button, one window at a time.
 * The constructor builds and styles the grid and sizes the dialog to hold the header, five rows
 * and the bottom strip. ShowTotals fills the label and value columns from RowLabels and RowValues,
 * which must line up row for row. ShowTorrStatistic returns false at once when RaiseOpenDialog
 * reports an open window. Otherwise it keeps the new window in FTorrStatistic through TDialogSlot
 * and returns whether it closed with Ok.
 */
#include "ui/dlg_TorrStatistic.h"

#include <cmath>
#include <limits>

#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include "common/u_Utils.h"
#include "components/FMX_Accessible.h"
#include "ui/TDialogSlot.h"

namespace {

constexpr int kRowHeight = 21;
constexpr int kHeaderHeight = 42;
constexpr int kRowCount = 5;  // rows 0 to 3 hold the totals, row 4 stays empty
constexpr int kLabelColumnWidth = 265;
constexpr int kValueColumnWidth = 100;
constexpr int kBottomHeight = 50;

// The statistics window that is currently open. QPointer resets to null when that window is
// destroyed, so a closed window never stays here.
QPointer<TTorrStatistic> FTorrStatistic;

// A speed truncated toward zero to whole bytes per second (negative and not-a-number give 0).
quint64 WholeSpeed(long double aSpeed) {
  // The check !(x > 0) catches NaN as well as zero and negative speeds. At or above the quint64
  // range the value saturates instead of being cast. For example, 1234.9 gives 1234.
  if (!(aSpeed > 0)) return 0;
  constexpr long double kTop = static_cast<long double>(std::numeric_limits<quint64>::max());
  if (aSpeed >= kTop) return std::numeric_limits<quint64>::max();
  return static_cast<quint64>(std::trunc(aSpeed));
}

}  // namespace

TTorrStatistic::TTorrStatistic(QObject* aOwner) : TTorrMessageForm2(aOwner) {
  setWindowTitle(DlgCaptionPart());
  setProperty(kReaderNameProperty, QStringLiteral("Информация по закачкам"));

  // The grid is created with kRowCount + 1 rows, and StringGrid1ApplyStyleLookup trims it to
  // kRowCount.
  FUi.StringGrid1 = new QTableWidget(kRowCount + 1, 2, pnl_Client);
  FUi.StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  FUi.StringGrid1->setHorizontalHeaderLabels({QStringLiteral("Параметр"), QStringLiteral("Значение")});
  FUi.StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FUi.StringGrid1->setSelectionMode(QAbstractItemView::NoSelection);
  // With no focus, selection or editing, the grid is for display only and the keyboard stays on
  // OK.
  FUi.StringGrid1->setFocusPolicy(Qt::NoFocus);
  FUi.StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FUi.StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FUi.StringGrid1->verticalHeader()->hide();
  FUi.StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FUi.StringGrid1->verticalHeader()->setDefaultSectionSize(kRowHeight);
  FUi.StringGrid1->setColumnWidth(0, kLabelColumnWidth);
  FUi.StringGrid1->setColumnWidth(1, kValueColumnWidth);
  FUi.StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);

  MakeBottomStrip(FUi.lytBottom, FUi.RectangleBt);
  FUi.btn1 = new QPushButton(QStringLiteral("OK"), FUi.lytBottom);
  FUi.btn1->setObjectName(QStringLiteral("btn1"));
  FUi.btn1->setDefault(true);  // the window starts on it
  FUi.btn1->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
  FUi.btn1->resize(103, 30);
  BindModalResult(FUi.btn1, TModalResult::Ok);

  // This call runs before the sizing below, because it fixes the header height that the client
  // height counts on.
  StringGrid1ApplyStyleLookup();
  // The grid's columns and rows, its frame and the bottom bar.
  const int frame = 2 * FUi.StringGrid1->frameWidth();
  // For example, with a frame width of 1, the client is 365 + 2 = 367 wide and 42 + 105 + 2 + 50 =
  // 199 high.
  SetDialogClientSize(this, QSize(kLabelColumnWidth + kValueColumnWidth + frame,
                                  kHeaderHeight + kRowCount * kRowHeight + frame + kBottomHeight));
}

void TTorrStatistic::StringGrid1ApplyStyleLookup() {
  QHeaderView* header = FUi.StringGrid1->horizontalHeader();
  header->setDefaultAlignment(Qt::AlignCenter);
  header->setStyleSheet(
      QStringLiteral("QHeaderView::section { color: #FF0000; font-size: 14px; font-weight: bold; }"));
  header->setFixedHeight(kHeaderHeight);
  FUi.StringGrid1->setRowCount(kRowCount);
}

void TTorrStatistic::LayoutClient() {
  const int w = pnl_Client->width();
  const int h = pnl_Client->height();
  FUi.StringGrid1->setGeometry(0, 0, w, std::max(0, h - kBottomHeight));
  FUi.lytBottom->setGeometry(0, h - kBottomHeight, w, kBottomHeight);
  FUi.RectangleBt->setGeometry(FUi.lytBottom->rect());
  // OK is centred: x is (w - 103) / 2 and y is (50 - 30) / 2 = 10.
  FUi.btn1->move((w - FUi.btn1->width()) / 2, (kBottomHeight - FUi.btn1->height()) / 2);
}

QStringList TTorrStatistic::RowLabels() {
  return {QStringLiteral("Было загружено, ВСЕГО:"), QStringLiteral("Было отдано из завершенных, ВСЕГО:"),
          QStringLiteral("Максимальная скорость загрузки:"), QStringLiteral("Максимальная скорость отдачи:")};
}

QStringList TTorrStatistic::RowValues(const TTotalCollectionRec& aTotals) {
  // The order must match RowLabels. Sizes are formatted as they are, while speeds are first cut to
  // whole bytes per second.
  return {FormatSizeF(aTotals.DownSize), FormatSizeF(aTotals.UpSize),
          FormatSpeed(WholeSpeed(aTotals.maxDownSpeed)), FormatSpeed(WholeSpeed(aTotals.maxUpSpeed))};
}

void TTorrStatistic::ShowTotals(const TTotalCollectionRec& aTotals) {
  const QStringList labels = RowLabels();
  const QStringList values = RowValues(aTotals);
  // Labels and values are set in separate loops, each bounded by its own list. Row 4 receives no
  // items.
  for (int row = 0; row < labels.size(); ++row)
    FUi.StringGrid1->setItem(row, 0, new QTableWidgetItem(labels[row]));
  for (int row = 0; row < values.size(); ++row)
    FUi.StringGrid1->setItem(row, 1, new QTableWidgetItem(values[row]));
}

bool ShowTorrStatistic(QWidget* AOwner, TTotalCollectionRec Totals) {
  // When a window is already open, this call ends with false instead of opening a second one.
  if (RaiseOpenDialog(FTorrStatistic)) return false;
  TDialogSlot<TTorrStatistic> form(FTorrStatistic, new TTorrStatistic(AOwner));
  form->ShowTotals(Totals);
  // Returns true only when the window closed with Ok, which is what btn1 gives.
  return form->ShowModal() == TModalResult::Ok;
}
