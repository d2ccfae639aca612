// The update dialog (TUpdateDlg).
#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QPoint>

#include "common/Updater.h"

class QCheckBox;
class QLabel;
class QPushButton;

// The update dialog: the offered version, the list of changes, "skip this version" and
// the way to the download page. Frameless, dragged by its 40-pixel header. It stands on its
// own on the desktop and blocks no other window of the program. It wears the look of the
// program's other windows: the logo and caption in the header band, the caption close
// button and the program's buttons.
//
//   result  1 "Перейти на страницу загрузки" (also Enter)
//           2 "Отмена" (also Escape, and the window closed from outside, e.g. by the
//             window manager)
//           3 the drawn close button (also the end of the program: EndByProgram)
class TUpdateDlg : public QDialog {
  Q_OBJECT

 public:
  TUpdateDlg(const QString& aVersionLabel, const QString& aChangeList, QWidget* aParent = nullptr);

  // The button that ended the dialog; none yet while it runs.
  std::optional<TUpdateAnswer> ResultId() const { return FResultId; }
  bool SkipFlag() const { return FSkipFlag; }
  // Closes the dialog as its close button does, but without taking the box's tick: the
  // program ends and the user has not answered.
  void EndByProgram();

  static constexpr int kHeaderHeight = 40;

  void reject() override;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;

 private:
  void EndWith(TUpdateAnswer aAnswer);

  QPushButton* btn_Close = nullptr;
  QLabel* img_Logo = nullptr;
  QLabel* lbl_Caption = nullptr;
  QLabel* lbl_Title = nullptr;
  QLabel* lbl_Version = nullptr;
  QLabel* lbl_Changes = nullptr;
  QCheckBox* chk_Skip = nullptr;
  QPushButton* btn_Download = nullptr;
  QPushButton* btn_Cancel = nullptr;

  std::optional<TUpdateAnswer> FResultId;
  bool FSkipFlag = false;
  bool FDragging = false;
  QPoint FDragOffset;
};

// Shows the dialog on the main thread and returns at once; aDone gets its answer when it
// is closed. The dialog has no owner window and is not modal. Returns the function that
// ends it for the program's end (EndByProgram).
std::function<void()> RunUpdateDialog(const QString& aVersionLabel, const QString& aChangeList,
                                      TUpdateAnswerSink aDone);

// Wires the update check to this dialog and to the desktop's browser. Called once at start.
void InstallUpdateDialog();
