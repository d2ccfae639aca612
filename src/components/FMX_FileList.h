// The scrolling list of file rows (TFileList, TFileRow) shown by the files panel and the add
// dialog, with rows made only for those in view.
#pragma once

// The list of a torrent's files with a tick per file, shared by the add dialog and the files
// panel: the rows (a model), the view that draws only the rows in sight, and a handle to read
// one row the way the user sees it.

#include <cstdint>
#include <functional>
#include <vector>

#include <QAbstractListModel>
#include <QListView>
#include <QString>

class QCheckBox;
class TFileList;

// One file of the list: its name (a path inside a torrent, outside text), the tail shown
// after it, such as " (1,5 ГБ)", and its tick. A null Tail is made from Size and Done by the
// list's tail format when the row is shown or read, so a long list is filled without
// writing 100,000 size texts nobody may look at.
struct TFileEntry {
  QString Name;
  QString Tail;
  bool Checked = true;
  std::uint64_t Size = 0;
  std::uint64_t Done = 0;
};

// The rows, one per file, in index order. Each row is a checkable item:
//   DisplayRole                the caption, "<name><tail>"
//   AccessibleTextRole         the name alone (what a screen reader reads as the item's name)
//   AccessibleDescriptionRole  the tail without its blanks and brackets: "1,5 ГБ", and for a
//                              row without its tick "1,5 ГБ, не выбран"
//   ToolTipRole                the caption as a plain-text tool tip
//   CheckStateRole             Checked or Unchecked; setData with it changes the tick
// A tick changed through setData is reported by Toggled(row, checked); filling reports none.
class TFileListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using TTailFormat = std::function<QString(const TFileEntry&)>;

  explicit TFileListModel(QObject* aParent = nullptr);

  // Makes the tail of an entry whose Tail is null.
  void SetTailFormat(TTailFormat aFormat) { fTailFormat = std::move(aFormat); }
  // The tail row aEntry shows.
  QString TailOf(const TFileEntry& aEntry) const;

  int rowCount(const QModelIndex& aParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& aIndex, int aRole) const override;
  bool setData(const QModelIndex& aIndex, const QVariant& aValue, int aRole) override;
  Qt::ItemFlags flags(const QModelIndex& aIndex) const override;

  // Replaces every row at once.
  void SetRows(std::vector<TFileEntry> aRows);
  // Inserts a row at aIndex (at the end when there are fewer rows).
  void InsertRow(int aIndex, TFileEntry aRow);
  void Clear();

  // Throws std::out_of_range for an index outside the rows.
  const TFileEntry& Entry(int aIndex) const { return fRows.at(static_cast<std::size_t>(aIndex)); }
  int Count() const { return static_cast<int>(fRows.size()); }
  int CheckedCount() const { return fChecked; }
  // Sets the tick of row aIndex; a change is reported. Throws std::out_of_range.
  void SetChecked(int aIndex, bool aChecked);

  // The size part of a tail: " (1,5 ГБ)" -> "1,5 ГБ".
  static QString SizeText(const QString& aTail);

 signals:
  void Toggled(int aIndex, bool aChecked);

 private:
  std::vector<TFileEntry> fRows;
  int fChecked = 0;
  TTailFormat fTailFormat;
};

// One row as the list shows it, read on demand; valid while the row exists.
// The name is plain text and never a shortcut; when the caption is wider than the row, the
// name is shortened in its middle, between whole letters, so the tail stays in view. The name
// is laid out apart from the tail, so a right-to-left name or a stray direction mark in it
// never moves the tail:
//   name "Фильмы/очень_длинное_имя.mkv", tail " (1,5 ГБ)", a narrow row
//     ShownText() -> "Фильмы/оче…_имя.mkv (1,5 ГБ)"
//     Caption()   -> "Фильмы/очень_длинное_имя.mkv (1,5 ГБ)"
class TFileRow {
 public:
  TFileRow(const TFileList* aList, int aIndex) : fList(aList), fIndex(aIndex) {}

  int Index() const { return fIndex; }
  QString Name() const;
  QString Caption() const;
  // The caption as the row shows it at its present width.
  QString ShownText() const;
  QString ToolTip() const;
  bool IsChecked() const;
  // The row's place in the list's viewport, scrolling included.
  QRect Rect() const;

 private:
  const TFileList* fList;
  int fIndex;
};

// A scrolling list of file rows of one height, each as wide as the list, each a check box
// drawn by the list; only the rows in sight are drawn, so a list of 100,000 files costs no
// more to show than one of ten. A click on a row's box or caption, or Space on the current
// row, changes its tick; the arrows move the current row. A change is reported with the
// row's index. The list has no frame and no background of its own: its parent's shows
// through. The rows are drawn as the style (and style sheet) draws a QCheckBox that is a
// child of the list.
class TFileList final : public QListView {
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

  // Replaces every row at once: the way to fill a long list.
  void SetRows(std::vector<TFileEntry> aRows);
  // Adds a row at aIndex (at the end when there are fewer rows); later rows move down one place.
  void AddRow(int aIndex, const QString& aName, const QString& aTail, bool aChecked);
  void Clear();

  int RowCount() const { return fModel->Count(); }
  // Throws std::out_of_range for an index outside the rows.
  TFileRow Row(int aIndex) const;
  bool IsChecked(int aIndex) const { return fModel->Entry(aIndex).Checked; }
  void SetChecked(int aIndex, bool aChecked) { fModel->SetChecked(aIndex, aChecked); }
  int CheckedCount() const { return fModel->CheckedCount(); }
  int RowHeight() const { return fLook.RowHeight; }
  // The height of all rows together.
  int ContentHeight() const { return fLook.RowHeight * RowCount(); }
  TFileListModel* Model() const { return fModel; }
  // Scrolls row aIndex into view.
  void ScrollToRow(int aIndex);

  // The caption row aIndex shows in a row aWidth wide.
  QString ShownText(int aIndex, int aWidth) const;
  // The hidden check box whose font, palette and style sheet the rows are drawn with.
  QCheckBox* RowPrototype() const { return fPrototype; }

 signals:
  void RowToggled(int aIndex, bool aChecked);

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;
  void focusInEvent(QFocusEvent* aEvent) override;
  void updateGeometries() override;

 private:
  friend class TFileRowDelegate;

  // The area of row aIndex whose click changes the tick (box and caption); empty outside rows.
  QRect ClickRect(const QModelIndex& aIndex) const;
  void Toggle(const QModelIndex& aIndex);
  bool ShowsFocus() const { return fKeyboardFocus && hasFocus(); }

  TLook fLook;
  TFileListModel* fModel;
  QCheckBox* fPrototype;
  QPersistentModelIndex fPressed;
  // The focus came by the keyboard: the current row shows it.
  bool fKeyboardFocus = false;
};
