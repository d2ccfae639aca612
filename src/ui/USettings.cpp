#include "ui/USettings.h"

#include <algorithm>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "common/TracePoint.h"
#include "common/u_Utils.h"
#include "common/u_wmadExcept.h"
#include "torrent/UProgramParams.h"
#include "ui/TDialogSlot.h"
#include "ui/dlg_TorrMessage.h"

namespace {

const QString kTracePoint = QStringLiteral("wLVL_Sett");
const QString kBrowseTitle = QStringLiteral("Укажите папку, куда сохранить скачанные файлы");
constexpr int kMinActive = 5;
constexpr int kMaxActive = 50;

QPointer<TFSettings> FSettings;

// A number box: any whole number may be typed; one outside the range goes to the nearer
// bound when the editing ends ("3" -> 5, "70" -> 50).
class TNumberBox final : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  QValidator::State validate(QString& aInput, int&) const override {
    const QString text = aInput.trimmed();
    if (text.isEmpty()) return QValidator::Intermediate;
    if (text.size() > 9 || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
      return QValidator::Invalid;
    const int value = text.toInt();
    return value >= minimum() && value <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
  }
  void fixup(QString& aInput) const override {
    bool ok = false;
    const int value = aInput.trimmed().toInt(&ok);
    aInput = QString::number(ok ? std::clamp(value, minimum(), maximum()) : this->value());
  }
};

}  // namespace

TFSettings::TFSettings(QObject* aOwner) : TTorrMessageForm2(aOwner) {
  setWindowTitle(QStringLiteral("Настройки"));
  QFont font = pnl_Client->font();
  font.setPixelSize(12);
  pnl_Client->setFont(font);

  GroupBox1 = new QGroupBox(QStringLiteral("Папка загрузок по умолчанию"), pnl_Client);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 8, 512, 81);

  RBLastChoosed = new QRadioButton(QStringLiteral("Сохранять последнюю выбранную папку"), GroupBox1);
  RBLastChoosed->setObjectName(QStringLiteral("RBLastChoosed"));
  RBLastChoosed->move(16, 24);
  RBLastChoosed->setChecked(true);

  RBSelected = new QRadioButton(QStringLiteral("Использовать указаную папку"), GroupBox1);
  RBSelected->setObjectName(QStringLiteral("RBSelected"));
  RBSelected->move(16, 48);
  connect(RBSelected, &QRadioButton::toggled, this, [this] { RBSelectedChange(); });

  EFolder = new QLineEdit(GroupBox1);
  EFolder->setObjectName(QStringLiteral("EFolder"));
  EFolder->setGeometry(232, 48, 248, 22);
  EFolder->setAccessibleName(QStringLiteral("Указанная папка загрузок"));

  BChooseFolder = new QPushButton(QStringLiteral("..."), GroupBox1);
  BChooseFolder->setObjectName(QStringLiteral("BChooseFolder"));
  BChooseFolder->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
  BChooseFolder->setGeometry(480, 46, 22, 24);
  BChooseFolder->setAccessibleName(QStringLiteral("Выбрать папку загрузок"));
  BChooseFolder->setToolTip(QStringLiteral("Выбрать папку загрузок"));
  BChooseFolder->setStyleSheet(QStringLiteral("padding: 0px;"));  // "..." needs the whole 22 pixels
  connect(BChooseFolder, &QPushButton::clicked, this, [this] { BChooseFolderClick(); });

  CBShutdown = new QCheckBox(
      QStringLiteral("Выключить компьютер по окончании закачек (галочка снимется автоматически)"),
      pnl_Client);
  CBShutdown->setObjectName(QStringLiteral("CBShutdown"));
  CBShutdown->setGeometry(8, 96, 512, 19);

  L_MaxTorr =
      new QLabel(QStringLiteral("Максимальное количество одновременно загружаемых торрентов:"), pnl_Client);
  L_MaxTorr->setObjectName(QStringLiteral("L_MaxTorr"));
  L_MaxTorr->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  L_MaxTorr->setGeometry(32, 118, 409, 18);

  NumberBox1 = new TNumberBox(pnl_Client);
  NumberBox1->setObjectName(QStringLiteral("NumberBox1"));
  NumberBox1->setRange(kMinActive, kMaxActive);
  NumberBox1->setValue(kMinActive);
  NumberBox1->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  NumberBox1->setGeometry(448, 116, 57, 22);
  NumberBox1->setAccessibleName(QStringLiteral("Максимальное количество одновременно загружаемых торрентов"));
  L_MaxTorr->setBuddy(NumberBox1);

  BOk = new QPushButton(QStringLiteral("Сохранить"), pnl_Client);
  BOk->setDefault(true);  // the window starts on it
  BOk->setObjectName(QStringLiteral("BOk"));
  BOk->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
  BOk->setGeometry(223, 141, 80, 25);
  BindModalResult(BOk, TModalResult::Ok);

  FitTexts();
}

// The layout is made for the texts at 12 pixels; a wider font on this desktop widens the
// dialog and the controls on the right of each line instead of cutting the texts off.
void TFSettings::FitTexts() {
  const int rbExtra = std::max(0, RBSelected->sizeHint().width() + RBSelected->x() + 4 - EFolder->x());
  const int extra = std::max({rbExtra, CBShutdown->sizeHint().width() - CBShutdown->width(),
                              L_MaxTorr->sizeHint().width() - L_MaxTorr->width()});
  GroupBox1->resize(GroupBox1->width() + extra, GroupBox1->height());
  EFolder->setGeometry(EFolder->x() + rbExtra, EFolder->y(), EFolder->width() + extra - rbExtra,
                       EFolder->height());
  BChooseFolder->move(BChooseFolder->x() + extra, BChooseFolder->y());
  CBShutdown->resize(CBShutdown->width() + extra, CBShutdown->height());
  L_MaxTorr->resize(L_MaxTorr->width() + extra, L_MaxTorr->height());
  NumberBox1->move(NumberBox1->x() + extra, NumberBox1->y());
  const int okWidth = std::max(BOk->width(), BOk->sizeHint().width());
  BOk->setGeometry(BOk->x() + extra / 2 - (okWidth - BOk->width()) / 2, BOk->y(), okWidth, BOk->height());
  SetDialogClientSize(this, QSize(528 + extra, 176));
}

TFSettings* TFSettings::Current() {
  return FSettings.data();
}

void TFSettings::FormShow() {
  TTorrMessageForm2::FormShow();
  RBSelectedChange();
  SetCaptionText(QStringLiteral(" ") + DlgCaptionPart() + QStringLiteral(" - Настройки"));
}

void TFSettings::RBSelectedChange() {
  const bool fixed = RBSelected->isChecked();
  EFolder->setEnabled(fixed);
  BChooseFolder->setEnabled(fixed);
}

void TFSettings::BChooseFolderClick() {
  QString folder = EFolder->text();
  if (BrowseForFolder(kBrowseTitle, folder)) EFolder->setText(folder);
}

void TFSettings::Load(TProgramParams& aParams) {
  NumberBox1->setValue(aParams.MaxActiveTorrents());
  CBShutdown->setChecked(aParams.NeedShutdown());
  if (aParams.DownFolderStyle() == TFolderUsingStyle::fusStatic) {
    RBSelected->setChecked(true);
    EFolder->setText(aParams.DownloadPath());
    EFolder->setCursorPosition(0);  // a long path shows its beginning
  } else {
    RBLastChoosed->setChecked(true);
    EFolder->clear();
  }
}

void TFSettings::Save(TProgramParams& aParams) {
  NumberBox1->interpretText();  // a number still being typed counts as typed
  aParams.SetNeedShutdown(CBShutdown->isChecked());
  aParams.SetMaxActiveTorrents(NumberBox1->value());
  if (RBSelected->isChecked()) {
    aParams.SetDownFolderStyle(TFolderUsingStyle::fusStatic);
    aParams.SetDownloadPath(EFolder->text());
  } else {
    aParams.SetDownFolderStyle(TFolderUsingStyle::fusDynamic);
  }
  aParams.SetHomeFlag(false);
}

void TFSettings::Execute(QWidget* aMainForm, TProgramParams& aParams, const std::function<void()>& aShowUp) {
  SetTracePoint(kTracePoint, QStringLiteral("b"));
  if (aMainForm && !aMainForm->isVisible() && aShowUp) aShowUp();
  SetTracePoint(kTracePoint, QStringLiteral("b22"));
  if (RaiseOpenDialog(FSettings)) return;

  QString error;
  {
    SetTracePoint(kTracePoint, QStringLiteral("b_assign_Sett"));
    TDialogSlot<TFSettings> form(FSettings, new TFSettings(aMainForm));
    try {
      form->Load(aParams);
      SetTracePoint(kTracePoint, QStringLiteral("bR1_Sett"));
      SetTracePoint(kTracePoint, QStringLiteral("bR1"));
      if (form->ShowModal() == TModalResult::Ok) {
        SetTracePoint(kTracePoint, QStringLiteral("OK"));
        form->Save(aParams);
      } else {
        SetTracePoint(kTracePoint, QStringLiteral("NOT_OK"));
      }
    } catch (const EProgramParamsError& e) {
      error = e.Message();
    }
  }
  // Shown once the dialog is gone, as the settings error it is.
  if (!error.isEmpty()) ShowTorrMessage(TMessageKind::Error, QString(), error);
}
