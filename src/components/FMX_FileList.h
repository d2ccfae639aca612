// The scrolling list of file rows (TFileList, TFileRow) shown by the files panel and the add
// dialog, with rows made only for those in view.
#pragma once

#include <vector>

#include <QCheckBox>
#include <QScrollArea>
#include <QString>

// One file row: a check box captioned "<name><tail>", the name being outside text (a path
// inside a torrent) and the tail a size text such as " (1,5 ГБ)". The row shows the name as
// plain text, never as a shortcut; when the caption is wider than the row, the name is
// shortened in its middle, between whole letters, so the tail stays in view. The name is
// laid out apart from the tail, so a right-to-left name or a stray direction mark in it never
// moves the tail. text() and the tool tip keep the whole caption:
//   name "Фильмы/очень_длинное_имя.mkv", tail " (1,5 ГБ)", a narrow row
//     ShownText() -> "Фильмы/оче…_имя.mkv (1,5 ГБ)"
//     Caption()   -> "Фильмы/очень_длинное_имя.mkv (1,5 ГБ)"
class TFileRow final : public QCheckBox {
  Q_OBJECT

 public:
  TFileRow(const QString& aName, const QString& aTail, QWidget* aParent);

  QString Caption() const { return fName + fTail; }
  // The caption as the row shows it at its present width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  QString ShownName() const;

  QString fName;
  QString fTail;
};

// A scrolling list of file rows of one height, stacked in index order, each as wide as the
// list. Rows keep their tick until the user changes it; a change is reported with the row's
// index. The list has no frame and no background of its own: its parent's shows through.
class TFileList final : public QScrollArea {
  Q_OBJECT

 public:
  struct TLook {
    int RowHeight = 26;
    // Pixels a click on an arrow of the scroll bar scrolls.
    int ArrowStep = 1;
    // Pixels one notch of the wheel scrolls over the rows; 0: the system's number of lines
    // times ArrowStep.
    int WheelStep = 0;
    // Width of the scroll bar; 0: the style's.
    int ScrollBarWidth = 0;
  };

  TFileList(const TLook& aLook, QWidget* aParent);

  // Adds a row at aIndex (at the end when there are fewer rows); later rows move down one place.
  TFileRow* AddRow(int aIndex, const QString& aName, const QString& aTail, bool aChecked);
  void Clear();

  int RowCount() const { return static_cast<int>(fRows.size()); }
  // Throws std::out_of_range for an index outside the rows.
  TFileRow* Row(int aIndex) const { return fRows.at(static_cast<std::size_t>(aIndex)); }
  int CheckedCount() const;
  // The scrolled widget that holds the rows; as high as all rows together.
  QWidget* Content() const { return fContent; }
  int RowHeight() const { return fLook.RowHeight; }

 signals:
  void RowToggled(int aIndex, bool aChecked);

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;

 private:
  void PlaceRows(int aFrom);
  void FitContent();

  TLook fLook;
  QWidget* fContent = nullptr;
  std::vector<TFileRow*> fRows;
};
