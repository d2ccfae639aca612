#include "components/FMX_FileList.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWheelEvent>

#include "components/FMX_PlainText.h"

namespace {

// Unicode's first-strong isolate and its end: the name takes its direction from its own first
// letter and its marks end with it.
constexpr QChar kIsolateStart(0x2068);
constexpr QChar kIsolateEnd(0x2069);

// A scroll bar of a set width (0: the style's); the scroll area lays its bar out by its size hint.
class TListScrollBar final : public QScrollBar {
 public:
  TListScrollBar(int aWidth, QWidget* aParent) : QScrollBar(Qt::Vertical, aParent), fWidth(aWidth) {}

  QSize sizeHint() const override {
    QSize size = QScrollBar::sizeHint();
    if (fWidth > 0) size.setWidth(fWidth);
    return size;
  }

 private:
  int fWidth;
};

}  // namespace

// ---- TFileRow ----

TFileRow::TFileRow(const QString& aName, const QString& aTail, QWidget* aParent)
    : QCheckBox(NoMnemonic(aName + aTail), aParent), fName(aName), fTail(aTail) {
  setToolTip(PlainToolTip(Caption()));
}

QString TFileRow::ShownName() const {
  QStyleOptionButton opt;
  initStyleOption(&opt);
  const int room = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this).width();
  const QFontMetrics metrics(font());
  if (metrics.horizontalAdvance(Caption()) <= room) return fName;
  return metrics.elidedText(fName, Qt::ElideMiddle, std::max(room - metrics.horizontalAdvance(fTail), 0));
}

QString TFileRow::ShownText() const {
  return ShownName() + fTail;
}

void TFileRow::paintEvent(QPaintEvent*) {
  QStyleOptionButton opt;
  initStyleOption(&opt);
  opt.text = NoMnemonic(kIsolateStart + ShownName() + kIsolateEnd + fTail);
  QStylePainter painter(this);
  painter.drawControl(QStyle::CE_CheckBox, opt);
}

// ---- TFileList ----

TFileList::TFileList(const TLook& aLook, QWidget* aParent) : QScrollArea(aParent), fLook(aLook) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBar(new TListScrollBar(fLook.ScrollBarWidth, this));
  setWidgetResizable(false);
  fContent = new QWidget;
  fContent->resize(0, 0);
  setWidget(fContent);
  // setWidget() has the content fill its background; the list shows its parent's.
  fContent->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(fLook.ArrowStep);
  viewport()->setAutoFillBackground(false);
  viewport()->installEventFilter(this);
}

TFileRow* TFileList::AddRow(int aIndex, const QString& aName, const QString& aTail, bool aChecked) {
  const int at = std::clamp(aIndex, 0, RowCount());
  auto* row = new TFileRow(aName, aTail, fContent);
  // Ticked before the report is attached: filling the list changes nothing.
  row->setChecked(aChecked);
  connect(row, &QCheckBox::toggled, this, [this, row](bool aChecked) {
    const auto it = std::find(fRows.begin(), fRows.end(), row);
    if (it != fRows.end()) emit RowToggled(static_cast<int>(it - fRows.begin()), aChecked);
  });
  fRows.insert(fRows.begin() + at, row);
  PlaceRows(at);
  row->show();
  FitContent();
  return row;
}

void TFileList::Clear() {
  for (TFileRow* row : fRows) delete row;
  fRows.clear();
  FitContent();
  verticalScrollBar()->setValue(0);
}

int TFileList::CheckedCount() const {
  return static_cast<int>(
      std::count_if(fRows.begin(), fRows.end(), [](TFileRow* row) { return row->isChecked(); }));
}

void TFileList::PlaceRows(int aFrom) {
  const int width = viewport()->width();
  for (int i = aFrom; i < RowCount(); ++i) {
    TFileRow* row = fRows[static_cast<std::size_t>(i)];
    row->setObjectName(QStringLiteral("FileRow%1").arg(i));
    row->setGeometry(0, i * fLook.RowHeight, width, fLook.RowHeight);
  }
}

void TFileList::FitContent() {
  fContent->resize(viewport()->width(), fLook.RowHeight * RowCount());
  // The scroll area shows or hides its bar through a queued call; the list has it done now,
  // so the bar and the rows' width are right as soon as the rows are there.
  const QScrollBar* bar = verticalScrollBar();
  if ((bar->maximum() > 0) != bar->isVisibleTo(this))
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool TFileList::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == viewport() && aEvent->type() == QEvent::Resize) {
    FitContent();
    for (TFileRow* row : fRows) row->resize(viewport()->width(), fLook.RowHeight);
  }
  return QScrollArea::eventFilter(aWatched, aEvent);
}

void TFileList::wheelEvent(QWheelEvent* aEvent) {
  if (fLook.WheelStep <= 0) {
    QScrollArea::wheelEvent(aEvent);
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->value() - aEvent->angleDelta().y() * fLook.WheelStep / 120);
  aEvent->accept();
}
