/*
 * Builds the three-answer question window and turns the way it closes into an integer answer. The
 * constructor creates the question label inside its scroller and three stacked buttons, each bound
 * to a modal result. SetQuestion then sets the caption, text and button captions and sizes the
 * window from the measured text, so it runs before the window is shown. ShowTorrExt1Message waits
 * for the modal result. OpenTorrExt1Message hands the form to its completion callback, which
 * schedules the form's deletion. Both map the result through AnswerOf.
 */
#include "ui/dlg_TorrExt1Message.h"

#include <memory>

#include <QLabel>
#include <QPushButton>

#include "components/FMX_Screen.h"
#include "components/FMX_TextMeasure.h"

TTrMessageExt1Form::TTrMessageExt1Form(QObject* aOwner) : TTorrMessageForm2(aOwner) {
  FUi.L_1 = new QLabel(pnl_Client);
  FUi.L_1->setObjectName(QStringLiteral("L_1"));
  FUi.L_1->setTextFormat(Qt::PlainText);  // the question names torrents
  FUi.L_1->setWordWrap(true);
  FUi.L_1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FUi.scr_Text = MakeTextScroller(FUi.L_1);

  MakeBottomStrip(FUi.lytBottom, FUi.RectangleBt);

  // Each button is 240 by 22, and LayoutClient centres the buttons from those same two numbers, so
  // a change here has to be mirrored there.
  auto makeButton = [this](const QString& aName, const QString& aText, TModalResult aResult) {
    auto* button = new QPushButton(aText, FUi.lytBottom);
    button->setObjectName(aName);
    button->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
    button->resize(240, 22);
    BindModalResult(button, aResult);
    return button;
  };
  FUi.btn1 = makeButton(QStringLiteral("btn1"), QStringLiteral("Да"), TModalResult::Yes);
  FUi.btn2 = makeButton(QStringLiteral("btn2"), QStringLiteral("Нет"), TModalResult::No);
  FUi.btn3 = makeButton(QStringLiteral("btn3"), QStringLiteral("Отмена"), TModalResult::Cancel);
  // The first answer may delete files: Space or Enter at once must not give it.
  SetSafeButton(FUi.btn3);

  // Only the size changes here. SetQuestion later starts from this 400 by 240 and can only enlarge
  // it, because a height is replaced only for text taller than 60, which gives more than 280.
  SetBounds(Left(), Top(), 400, 240);
}

void TTrMessageExt1Form::LayoutClient() {
  const int w = pnl_Client->width();
  const int h = pnl_Client->height();
  // kBottom is the height of the button strip. For a client height of 200, the strip starts at 69
  // and the text box runs from y 8 with a height of 200 - 131 - 16 = 53.
  constexpr int kBottom = 131;
  FUi.lytBottom->setGeometry(0, h - kBottom, w, kBottom);
  FUi.RectangleBt->setGeometry(FUi.lytBottom->rect());
  PlaceText(FUi.scr_Text, FUi.L_1, QRect(16, 8, std::max(0, w - 32), std::max(0, h - kBottom - 16)));
  // Centred in the bottom layout: the first with a bottom margin of 76, the third with a
  // top margin of 80, the second in the middle.
  const int x = (w - 240) / 2;
  // These are the vertical offsets inside the 131-pixel strip: half of 33, half of 109, and 80
  // plus half of 29. That is about 16, 54 and 94, so the three 22-high buttons never overlap.
  FUi.btn1->move(x, RoundEven((kBottom - 76 - 22) * 0.5));
  FUi.btn2->move(x, RoundEven((kBottom - 22) * 0.5));
  FUi.btn3->move(x, 80 + RoundEven((kBottom - 80 - 22) * 0.5));
}

QSize TTrMessageExt1Form::SizeForText(QPointF aMeasured, QSize aCurrent) {
  QSize size = aCurrent;
  // For example, text measured 380 wide on a 400-wide window needs 424, so the width becomes 424,
  // while text 300 wide leaves 400. The height is not compared: once the text passes 60 it is
  // replaced outright.
  if (size.width() < aMeasured.x() + 44) size.setWidth(RoundEven(aMeasured.x() + 44));
  if (aMeasured.y() > 60) size.setHeight(RoundEven(aMeasured.y() + 220));
  return size;
}

void TTrMessageExt1Form::SetQuestion(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                                     const QString& aBtn2, const QString& aBtn3) {
  if (!aCaption.isEmpty()) SetShownCaption(aCaption);
  SetMessageText(FUi.L_1, aMess);
  // The label's text is measured after SetMessageText, not aMess itself, with 800 passed to the
  // measurer as in the message window. FitToText then grows the window wherever the frame still
  // cuts the text.
  const QPointF measured = MeasureTextLinesExt(FUi.L_1->text(), FUi.L_1->font(), 800);
  const QSize size = SizeForText(measured, geometry().size());
  SetWidth(size.width());
  SetHeight(size.height());
  FitToText();
  // These captions always replace the constructor's "Да", "Нет" and "Отмена", even when the caller
  // passes empty strings.
  FUi.btn1->setText(aBtn1);
  FUi.btn2->setText(aBtn2);
  FUi.btn3->setText(aBtn3);
}

namespace {

std::unique_ptr<TTrMessageExt1Form> MakeExt1Form(const QString& aCaption, const QString& aMess,
                                                 const QString& aBtn1, const QString& aBtn2,
                                                 const QString& aBtn3) {
  auto form = std::make_unique<TTrMessageExt1Form>();
  form->SetQuestion(aCaption, aMess, aBtn1, aBtn2, aBtn3);
  return form;
}

// Cancel from the third button, Escape and any other close all map to 0, so a caller cannot tell
// them apart.
int AnswerOf(TModalResult aModalResult) {
  switch (aModalResult) {
    case TModalResult::Yes:
      return 1;
    case TModalResult::No:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

int ShowTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                        const QString& aBtn2, const QString& aBtn3) {
  return AnswerOf(MakeExt1Form(aCaption, aMess, aBtn1, aBtn2, aBtn3)->ShowModal());
}

void OpenTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                         const QString& aBtn2, const QString& aBtn3, std::function<void(int)> aDone) {
  // The form has no owner and leaves the unique_ptr here, so the callback becomes its only owner.
  // The callback uses deleteLater rather than delete, so the form is not destroyed while it is
  // still handling its own close.
  TTrMessageExt1Form* form = MakeExt1Form(aCaption, aMess, aBtn1, aBtn2, aBtn3).release();
  form->ShowModalAsync([form, done = std::move(aDone)](TModalResult aResult) {
    form->deleteLater();
    if (done) done(AnswerOf(aResult));
  });
}
