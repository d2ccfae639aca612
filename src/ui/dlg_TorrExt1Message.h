// The three-answer question window (TTrMessageExt1Form) and its showing.
#pragma once

#include <functional>

#include <QSize>
#include <QString>

#include "ui/fm_TorrMessage.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

// The three-answer question: three stacked buttons under the question text.
class TTrMessageExt1Form : public TTorrMessageForm2 {
  Q_OBJECT

 public:
  explicit TTrMessageExt1Form(QObject* aOwner = nullptr);

  // Shows the question (under aCaption unless it is empty) with the three answers' captions,
  // and sizes the window to the question.
  void SetQuestion(const QString& aCaption, const QString& aMess, const QString& aBtn1, const QString& aBtn2,
                   const QString& aBtn3);

  // Window size for a measured question size (X, Y): at least X + 44 wide; Y + 220 high
  // when Y is above 60 (60 keeps 240, 61 gives 281).
  static QSize SizeForText(QPointF aMeasured, QSize aCurrent);
  // Grows the window where the sized window still does not hold the whole question.
  void FitToText() { GrowToText(FUi.scr_Text, FUi.L_1); }

 protected:
  void LayoutClient() override;

 private:
  // The window's parts, each with its field's name as object name (tests find them by it:
  // ChildNamed<QPushButton>(*form, "btn3")); the question's scroller is "L_1_scroller".
  struct TParts {
    QLabel* L_1 = nullptr;
    QScrollArea* scr_Text = nullptr;  // holds L_1; scrolls only a text taller than the screen
    QWidget* lytBottom = nullptr;
    TRectangle* RectangleBt = nullptr;
    QPushButton* btn1 = nullptr;
    QPushButton* btn2 = nullptr;
    QPushButton* btn3 = nullptr;
  };
  TParts FUi;
};

// 1 for the first button, 2 for the second, 0 for the third, and 0 for Escape, the caption
// close button and every other way of closing: the first button may delete files, so only a
// click on it answers 1. The keyboard starts on the third button.
int ShowTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                        const QString& aBtn2, const QString& aBtn3);
// The same question without waiting: aDone gets the answer once the question has closed.
void OpenTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                         const QString& aBtn2, const QString& aBtn3, std::function<void(int aAnswer)> aDone);
