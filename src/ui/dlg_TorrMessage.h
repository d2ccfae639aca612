// The message window (TTrMessageForm) and every message form built over a message kind
// (TMessageKind) and its answers (TMessageButton, TMessageButtons).
#pragma once

#include <functional>

#include <QSize>
#include <QString>

#include "common/TPrompt.h"
#include "ui/fm_TorrMessage.h"

class QPushButton;
class QLabel;
class QScrollArea;
class QWidget;

// Titles and icons of the message kinds; a value outside the kinds has an empty title and
// no icon.
QString GetRegimeTitle(TMessageKind aKind);
QString GetRegimeIconStyle(TMessageKind aKind);

// The answers a message window can offer.
enum class TMessageButton {
  Ok = 0,      // "OK"
  Cancel = 1,  // "Отмена"
  Retry = 2,   // "Повторить"
  Abort = 3,   // "Прервать"
  Yes = 10,    // "Да"
  No = 11,     // "Нет"
};
// The caption of an answer; empty for a value outside TMessageButton.
QString GetButtonCaption(TMessageButton aButton);

// Which answers a message window shows.
enum class TMessageButtons {
  Ok,           // "OK" alone
  RetryCancel,  // "Повторить" and "Отмена"
  YesNo,        // "Да" and "Нет", the keyboard on "Нет"
};

struct TvMessageRec {
  TMessageKind aRegime = TMessageKind::Information;
  QString aCaption;  // empty: the kind's title
  QString aMess;     // lines separated by "\r\n"
  TMessageButtons aButtons = TMessageButtons::Ok;
  bool aKindIcon = true;  // false: the window's own icon in place of the kind's
};

// The message window: an icon, the text (plain text) and "OK", or two buttons.
class TTrMessageForm : public TTorrMessageForm2 {
  Q_OBJECT

 public:
  explicit TTrMessageForm(QObject* aOwner = nullptr);

  // Shows the message: the caption (the kind's title when empty), the text, the kind's icon
  // unless aKindIcon is false, and the answers.
  void SetMessage(const TvMessageRec& aRec);
  void setBtnsHomeCapts();
  // Sizes the window to its text, widened for a caption that would not show whole (up to
  // the screen's width less 20), and centres it on the screen less 20 pixels.
  void setWHFromText();
  // The window size for a measured text size (X, Y): see setWHFromText.
  static QSize SizeForText(QPointF aMeasured, double aIconWidth, double aCaptionHeight, double aBottomHeight);

 protected:
  void FormShow() override;
  void LayoutClient() override;
  void EscapePressed() override;

 private:
  // The window's parts, each with its field's name as object name (tests find them by it:
  // ChildNamed<QPushButton>(*form, "btnCancel")); the text's scroller is "L_1_scroller".
  struct TParts {
    QLabel* L_1 = nullptr;
    QScrollArea* scr_Text = nullptr;  // holds L_1; scrolls only a text taller than the screen
    TPanel* pnlLeft = nullptr;
    QWidget* lytBottom = nullptr;
    TRectangle* RectangleBt = nullptr;
    QPushButton* btn1 = nullptr;
    QPushButton* btnRetry = nullptr;
    QPushButton* btnCancel = nullptr;
  };

  void FormCreate();
  TParts FUi;
  bool FFilled = false;  // L_1 fills the client area once sized
};

bool ShowMessageRec(QObject* aOwner, const TvMessageRec& aRec);
bool ShowTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess);
// The same message without waiting: aDone (may be empty) gets whether "OK" was pressed once
// the message has closed.
void OpenTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                     std::function<void(bool aOk)> aDone);
bool ShowTorrRetryMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess);
bool ShowTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess);
// The same question without waiting: aDone (may be empty) gets whether "Да" was pressed once
// the question has closed.
void OpenTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                          std::function<void(bool aYes)> aDone);
bool ShowRecommendDialog();
