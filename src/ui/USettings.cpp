/*
 * Builds the settings dialog in code at fixed pixel positions, widens it when the desktop font
 * needs more room, and moves values between it and TProgramParams. Execute is the single entry: it
 * shows the main window if it is hidden, reuses an open dialog through FSettings, or else creates
 * one, fills it with Load, runs it modally and calls Save only on an Ok result. FSettings is the
 * shared pointer that Current() reads; being a QPointer, it reads null once the dialog object is
 * destroyed. An EProgramParamsError thrown by Load or Save is caught and shown as an error message
 * after the dialog's block has been left.
 */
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

// Trace key for Execute; the values written under it mark how far a settings run got.
const QString kTracePoint = QStringLiteral("wLVL_Sett");
const QString kBrowseTitle = QStringLiteral("Укажите папку, куда сохранить скачанные файлы");
// Bounds of the active-torrents box; setRange also clamps what Load puts in, so a stored 70 shows
// as 50.
constexpr int kMinActive = 5;
constexpr int kMaxActive = 50;

QPointer<TFSettings> FSettings;

// A number box: any whole number may be typed; one outside the range goes to the nearer
// bound when the editing ends ("3" -> 5, "70" -> 50).
class TNumberBox final : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  // Classifies the typed text. A blank field is Intermediate, so it may be emptied while typing.
  // Anything other than up to nine digits (a sign, letters, a tenth digit) is refused outright,
  // which also keeps toInt inside the int range. Digits outside minimum..maximum are Intermediate,
  // so they stay in the field and fixup decides when editing ends.
  QValidator::State validate(QString& aInput, int&) const override {
    const QString text = aInput.trimmed();
    if (text.isEmpty()) return QValidator::Intermediate;
    if (text.size() > 9 || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
      return QValidator::Invalid;
    const int value = text.toInt();
    return value >= minimum() && value <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
  }
  // Runs on Intermediate text when editing ends. A number is clamped ("120" with 5..50 gives
  // "50"); a blank field, where toInt fails, gets the box's current value back.
  void fixup(QString& aInput) const override {
    bool ok = false;
    const int value = aInput.trimmed().toInt(&ok);
    aInput = QString::number(ok ? std::clamp(value, minimum(), maximum()) : this->value());
  }
};

}  // namespace

TFSettings::TFSettings(QObject* aOwner) : TTorrMessageForm2(aOwner) {
  setWindowTitle(QStringLiteral("Настройки"));
  // Set on the client panel so the children inherit the 12-pixel size; FitTexts measures the texts
  // at this size.
  QFont font = pnl_Client->font();
  font.setPixelSize(12);
  pnl_Client->setFont(font);

  FUi.GroupBox1 = new QGroupBox(QStringLiteral("Папка загрузок по умолчанию"), pnl_Client);
  FUi.GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  FUi.GroupBox1->setGeometry(8, 8, 512, 81);

  FUi.RBLastChoosed = new QRadioButton(QStringLiteral("Сохранять последнюю выбранную папку"), FUi.GroupBox1);
  FUi.RBLastChoosed->setObjectName(QStringLiteral("RBLastChoosed"));
  FUi.RBLastChoosed->move(16, 24);
  // The default choice until Load sets the choice from the stored style.
  FUi.RBLastChoosed->setChecked(true);

  FUi.RBSelected = new QRadioButton(QStringLiteral("Использовать указаную папку"), FUi.GroupBox1);
  FUi.RBSelected->setObjectName(QStringLiteral("RBSelected"));
  FUi.RBSelected->move(16, 48);
  // Fires on both checking and unchecking, so the folder edit and its button follow the radio pair
  // either way.
  connect(FUi.RBSelected, &QRadioButton::toggled, this, [this] { RBSelectedChange(); });

  FUi.EFolder = new QLineEdit(FUi.GroupBox1);
  FUi.EFolder->setObjectName(QStringLiteral("EFolder"));
  FUi.EFolder->setGeometry(232, 48, 248, 22);
  FUi.EFolder->setAccessibleName(QStringLiteral("Указанная папка загрузок"));

  FUi.BChooseFolder = new QPushButton(QStringLiteral("..."), FUi.GroupBox1);
  FUi.BChooseFolder->setObjectName(QStringLiteral("BChooseFolder"));
  FUi.BChooseFolder->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
  FUi.BChooseFolder->setGeometry(480, 46, 22, 24);
  FUi.BChooseFolder->setAccessibleName(QStringLiteral("Выбрать папку загрузок"));
  FUi.BChooseFolder->setToolTip(QStringLiteral("Выбрать папку загрузок"));
  FUi.BChooseFolder->setStyleSheet(QStringLiteral("padding: 0px;"));  // "..." needs the whole 22 pixels
  connect(FUi.BChooseFolder, &QPushButton::clicked, this, [this] { BChooseFolderClick(); });

  FUi.CBShutdown = new QCheckBox(
      QStringLiteral("Выключить компьютер по окончании закачек (галочка снимется автоматически)"),
      pnl_Client);
  FUi.CBShutdown->setObjectName(QStringLiteral("CBShutdown"));
  FUi.CBShutdown->setGeometry(8, 96, 512, 19);

  FUi.L_MaxTorr =
      new QLabel(QStringLiteral("Максимальное количество одновременно загружаемых торрентов:"), pnl_Client);
  FUi.L_MaxTorr->setObjectName(QStringLiteral("L_MaxTorr"));
  FUi.L_MaxTorr->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FUi.L_MaxTorr->setGeometry(32, 118, 409, 18);

  // A TNumberBox rather than a plain QSpinBox, so out-of-range digits can be typed and are then
  // clamped.
  FUi.NumberBox1 = new TNumberBox(pnl_Client);
  FUi.NumberBox1->setObjectName(QStringLiteral("NumberBox1"));
  FUi.NumberBox1->setRange(kMinActive, kMaxActive);
  FUi.NumberBox1->setValue(kMinActive);
  FUi.NumberBox1->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  FUi.NumberBox1->setGeometry(448, 116, 57, 22);
  FUi.NumberBox1->setAccessibleName(
      QStringLiteral("Максимальное количество одновременно загружаемых торрентов"));
  FUi.L_MaxTorr->setBuddy(FUi.NumberBox1);

  FUi.BOk = new QPushButton(QStringLiteral("Сохранить"), pnl_Client);
  FUi.BOk->setDefault(true);  // the window starts on it
  FUi.BOk->setObjectName(QStringLiteral("BOk"));
  FUi.BOk->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
  FUi.BOk->setGeometry(223, 141, 80, 25);
  // Ok is the only result on which Execute calls Save, so this button is the one way to store
  // changes.
  BindModalResult(FUi.BOk, TModalResult::Ok);

  // Runs last, after every control has its text and font, because it sizes from their hints.
  FitTexts();
}

// The layout is made for the texts at 12 pixels; a wider font on this desktop widens the
// dialog and the controls on the right of each line instead of cutting the texts off.
void TFSettings::FitTexts() {
  // rbExtra is how far the radio's text would run into the folder edit, keeping a 4-pixel gap: a
  // hint of 220 at x 16 gives 220 + 16 + 4 - 232 = 8, so the edit moves 8 to the right. extra is
  // the largest overflow of the three long texts; it is never below rbExtra and so never negative.
  const int rbExtra =
      std::max(0, FUi.RBSelected->sizeHint().width() + FUi.RBSelected->x() + 4 - FUi.EFolder->x());
  const int extra = std::max({rbExtra, FUi.CBShutdown->sizeHint().width() - FUi.CBShutdown->width(),
                              FUi.L_MaxTorr->sizeHint().width() - FUi.L_MaxTorr->width()});
  // Everything to the right of the texts shifts by extra. The edit moves by rbExtra and grows by
  // extra - rbExtra, so its right end moves by extra, like the button. With extra = rbExtra = 8,
  // the edit keeps its width of 248, the button goes to 488 and the dialog to 536.
  FUi.GroupBox1->resize(FUi.GroupBox1->width() + extra, FUi.GroupBox1->height());
  FUi.EFolder->setGeometry(FUi.EFolder->x() + rbExtra, FUi.EFolder->y(),
                           FUi.EFolder->width() + extra - rbExtra, FUi.EFolder->height());
  FUi.BChooseFolder->move(FUi.BChooseFolder->x() + extra, FUi.BChooseFolder->y());
  FUi.CBShutdown->resize(FUi.CBShutdown->width() + extra, FUi.CBShutdown->height());
  FUi.L_MaxTorr->resize(FUi.L_MaxTorr->width() + extra, FUi.L_MaxTorr->height());
  FUi.NumberBox1->move(FUi.NumberBox1->x() + extra, FUi.NumberBox1->y());
  // Ok grows to its hint if needed and stays centred: it moves by half of extra for the wider
  // dialog, minus half its own growth. With extra 8 and no growth it goes from 223 to 227.
  const int okWidth = std::max(FUi.BOk->width(), FUi.BOk->sizeHint().width());
  FUi.BOk->setGeometry(FUi.BOk->x() + extra / 2 - (okWidth - FUi.BOk->width()) / 2, FUi.BOk->y(), okWidth,
                       FUi.BOk->height());
  SetDialogClientSize(this, QSize(528 + extra, 176));
}

TFSettings* TFSettings::Current() {
  return FSettings.data();
}

void TFSettings::FormShow() {
  TTorrMessageForm2::FormShow();
  // Syncs the edit and button with the radios on each showing. The radios start with RBLastChoosed
  // checked while the edit is still enabled, and toggled never fires for a radio that stays
  // unchecked, so without this call the folder controls would stay enabled.
  RBSelectedChange();
  SetCaptionText(QStringLiteral(" ") + DlgCaptionPart() + QStringLiteral(" - Настройки"));
}

void TFSettings::RBSelectedChange() {
  const bool fixed = FUi.RBSelected->isChecked();
  FUi.EFolder->setEnabled(fixed);
  FUi.BChooseFolder->setEnabled(fixed);
}

void TFSettings::BChooseFolderClick() {
  QString folder = FUi.EFolder->text();
  // The current text is passed in; a cancelled browse leaves the edit unchanged.
  if (BrowseForFolder(kBrowseTitle, folder)) FUi.EFolder->setText(folder);
}

void TFSettings::Load(TProgramParams& aParams) {
  // setValue clamps to 5..50, so a stored value outside that range shows at its nearer bound.
  FUi.NumberBox1->setValue(aParams.MaxActiveTorrents());
  FUi.CBShutdown->setChecked(aParams.NeedShutdown());
  if (aParams.DownFolderStyle() == TFolderUsingStyle::fusStatic) {
    FUi.RBSelected->setChecked(true);
    FUi.EFolder->setText(aParams.DownloadPath());
    FUi.EFolder->setCursorPosition(0);  // a long path shows its beginning
  } else {
    FUi.RBLastChoosed->setChecked(true);
    // A dynamic style keeps no path in the edit, so choosing the fixed folder later starts from an
    // empty field.
    FUi.EFolder->clear();
  }
}

void TFSettings::Save(TProgramParams& aParams) {
  FUi.NumberBox1->interpretText();  // a number still being typed counts as typed
  // The setters run in this order. An EProgramParamsError from one leaves the earlier values
  // stored and skips the rest, HomeFlag included.
  aParams.SetNeedShutdown(FUi.CBShutdown->isChecked());
  aParams.SetMaxActiveTorrents(FUi.NumberBox1->value());
  if (FUi.RBSelected->isChecked()) {
    aParams.SetDownFolderStyle(TFolderUsingStyle::fusStatic);
    aParams.SetDownloadPath(FUi.EFolder->text());
  } else {
    // DownloadPath is not written here, so the stored path stays as it was.
    aParams.SetDownFolderStyle(TFolderUsingStyle::fusDynamic);
  }
  aParams.SetHomeFlag(false);
}

void TFSettings::Execute(QWidget* aMainForm, TProgramParams& aParams, const std::function<void()>& aShowUp) {
  SetTracePoint(kTracePoint, QStringLiteral("b"));
  // The main window is brought up only when it exists, is hidden and a show-up callback was given.
  if (aMainForm && !aMainForm->isVisible() && aShowUp) aShowUp();
  SetTracePoint(kTracePoint, QStringLiteral("b22"));
  // An open dialog ends the call here: no second instance, no Load, and no trace point after b22.
  if (RaiseOpenDialog(FSettings)) return;

  QString error;
  {
    SetTracePoint(kTracePoint, QStringLiteral("b_assign_Sett"));
    // The braces end the slot's scope, so the error message below comes only after that block has
    // been left.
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
