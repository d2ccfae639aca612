// The pop-up menu of a torrent panel (TFormPPMenu).
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QListWidget;
class QToolButton;
class TRectangle;
class TTorrentTracker;
class TTorrentPanel;

// What opens the panel menu: where, and for which panel.
struct TPPFRecord {
  QPointF pPos;                 // the pointer on screen; the menu's top-left corner goes there
  bool pShowPanelFlag = false;  // not read by the menu
  int pPriorityIndex = 0;       // not read by the menu
  QString pAdd;                 // not read by the menu
  TTorrentPanel* pTrPanel = nullptr;
};

// The small borderless menu of a torrent panel: the commands that suit the panel's state and
// "Приоритет повышен". Each command is the panel's own button handler.
//
//   state          items (in this order; "Список файлов" only for fewer than 20 files)
//   dsInit/dsCheck "Удалить", "Список файлов"
//   dsDownloading  "Удалить", "Открыть папку", "Остановить", "Список файлов"
//   dsPaused       "Удалить", "Открыть папку", "Возобновить", "Список файлов"
//   dsUploading    "Удалить", "Выполнить файл", "Открыть папку", "Список файлов" (no box)
//
// Height: items x 21 + 2 + (19 when the box shows) + 8, e.g. 4 items with the box: 113.
//
// The menu holds its panel weakly: once the panel is deleted, or only taken out of the list
// on its way to deletion, a click in the menu does nothing.
class TFormPPMenu : public QWidget {
  Q_OBJECT

 public:
  explicit TFormPPMenu(QWidget* aOwner = nullptr);

  void ShowAndSetToPoint(const TPPFRecord& aRec);
  void HideForm();

  // The panel the menu acts on; null once it is gone.
  TTorrentPanel* CurrentPanel() const;

  static constexpr int kItemHeight = 20;
  static constexpr int kDesignWidth = 147;
  static constexpr int kDesignHeight = 165;

 protected:
  bool event(QEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  // The window's parts, each with its field's name as object name (tests find them by it:
  // ChildNamed<QCheckBox>(*form, "chk1")).
  struct TParts {
    TRectangle* Rectangle1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QToolButton* spbtnClose = nullptr;
    QCheckBox* chk1 = nullptr;
  };
  TParts FUi;
  void FormCreate();
  void FormDeactivate();
  void spbtnCloseClick();
  void ListBox1MouseUp(const QPoint& aPos);
  // Runs the command of item aRow for the current panel.
  void RunItem(int aRow);
  void chk1Change(bool aChecked);
  // Fills the items and the box for the current panel and sets the height.
  void Fill();
  void AddItem(const QString& aText, void (TTorrentPanel::*aHandler)());
  void LayoutControls();

  QPointer<TTorrentPanel> currTrPanel;
  std::weak_ptr<TTorrentTracker> currTracker;
  std::array<void (TTorrentPanel::*)(), 5> ListEvents{};
};
