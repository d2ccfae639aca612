// The settings dialog (TFSettings).
#pragma once

#include <functional>

#include "ui/fm_TorrMessage.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TProgramParams;

// The settings dialog: how the default download folder is chosen, the power-off when all
// downloads are complete and the number of torrents downloading at once (5 to 50). Written
// only on "Сохранить"; the caption close button and Escape write nothing.
class TFSettings : public TTorrMessageForm2 {
  Q_OBJECT

 public:
  explicit TFSettings(QObject* aOwner = nullptr);

  // The main window's "Настройки": brings a hidden main window up first (aShowUp, called
  // when aMainForm is not visible), then shows the dialog over it with the stored values
  // and saves them on "Сохранить", in this order: NeedShutdown, MaxActiveTorrents,
  // DownFolderStyle (and DownloadPath with "Использовать указаную папку"), HomeFlag := false.
  // A settings error ("Ошибка сохранения параметра ...") stops the saving there (what was
  // written stays) and is shown in an error message after the dialog is freed. A request
  // while the dialog is open raises the open one. Trace point "wLVL_Sett" is left at "OK"
  // or "NOT_OK".
  static void Execute(QWidget* aMainForm, TProgramParams& aParams, const std::function<void()>& aShowUp = {});
  // The open dialog; nullptr between uses.
  static TFSettings* Current();

 protected:
  void FormShow() override;

 private:
  // The window's parts, each with its field's name as object name (tests find them by it:
  // ChildNamed<QPushButton>(*form, "BOk")).
  struct TParts {
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* RBLastChoosed = nullptr;
    QRadioButton* RBSelected = nullptr;
    QLineEdit* EFolder = nullptr;
    QPushButton* BChooseFolder = nullptr;
    QCheckBox* CBShutdown = nullptr;
    QLabel* L_MaxTorr = nullptr;
    QSpinBox* NumberBox1 = nullptr;  // typed values outside 5..50 go to the nearer bound
    QPushButton* BOk = nullptr;
  };
  TParts FUi;
  void RBSelectedChange();
  void BChooseFolderClick();
  void FitTexts();
  void Load(TProgramParams& aParams);
  void Save(TProgramParams& aParams);
};
