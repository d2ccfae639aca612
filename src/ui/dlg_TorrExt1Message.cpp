#include "ui/dlg_TorrExt1Message.h"

#include <memory>

#include <QLabel>
#include <QPushButton>

#include "components/FMX_Screen.h"
#include "components/FMX_TextMeasure.h"

TTrMessageExt1Form::TTrMessageExt1Form(QObject* aOwner) : TTorrMessageForm2(aOwner) {
  L_1 = new QLabel(pnl_Client);
  L_1->setObjectName(QStringLiteral("L_1"));
  L_1->setTextFormat(Qt::PlainText);  // the question names torrents
  L_1->setWordWrap(true);
  L_1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  scr_Text = MakeTextScroller(L_1);

  MakeBottomStrip(lytBottom, RectangleBt);

  auto makeButton = [this](const QString& aName, const QString& aText, TModalResult aResult) {
    auto* button = new QPushButton(aText, lytBottom);
    button->setObjectName(aName);
    button->setProperty("styleLookup", QStringLiteral("buttonstyle1"));
    button->resize(240, 22);
    BindModalResult(button, aResult);
    return button;
  };
  btn1 = makeButton(QStringLiteral("btn1"), QStringLiteral("Да"), TModalResult::Yes);
  btn2 = makeButton(QStringLiteral("btn2"), QStringLiteral("Нет"), TModalResult::No);
  btn3 = makeButton(QStringLiteral("btn3"), QStringLiteral("Отмена"), TModalResult::Cancel);
  // The first answer may delete files: Space or Enter at once must not give it.
  SetSafeButton(btn3);

  SetBounds(Left(), Top(), 400, 240);
}

void TTrMessageExt1Form::LayoutClient() {
  const int w = pnl_Client->width();
  const int h = pnl_Client->height();
  constexpr int kBottom = 131;
  lytBottom->setGeometry(0, h - kBottom, w, kBottom);
  RectangleBt->setGeometry(lytBottom->rect());
  PlaceText(scr_Text, L_1, QRect(16, 8, std::max(0, w - 32), std::max(0, h - kBottom - 16)));
  // Centred in the bottom layout: the first with a bottom margin of 76, the third with a
  // top margin of 80, the second in the middle.
  const int x = (w - 240) / 2;
  btn1->move(x, RoundEven((kBottom - 76 - 22) * 0.5));
  btn2->move(x, RoundEven((kBottom - 22) * 0.5));
  btn3->move(x, 80 + RoundEven((kBottom - 80 - 22) * 0.5));
}

QSize TTrMessageExt1Form::SizeForText(QPointF aMeasured, QSize aCurrent) {
  QSize size = aCurrent;
  if (size.width() < aMeasured.x() + 44) size.setWidth(RoundEven(aMeasured.x() + 44));
  if (aMeasured.y() > 60) size.setHeight(RoundEven(aMeasured.y() + 220));
  return size;
}

namespace {

std::unique_ptr<TTrMessageExt1Form> MakeExt1Form(const QString& aCaption, const QString& aMess,
                                                 const QString& aBtn1, const QString& aBtn2,
                                                 const QString& aBtn3) {
  auto form = std::make_unique<TTrMessageExt1Form>();
  if (!aCaption.isEmpty()) form->SetShownCaption(aCaption);
  SetMessageText(form->L_1, aMess);
  const QPointF measured = MeasureTextLinesExt(form->L_1->text(), form->L_1->font(), 800);
  const QSize size = TTrMessageExt1Form::SizeForText(measured, form->geometry().size());
  form->SetWidth(size.width());
  form->SetHeight(size.height());
  form->FitToText();
  form->btn1->setText(aBtn1);
  form->btn2->setText(aBtn2);
  form->btn3->setText(aBtn3);
  return form;
}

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
  TTrMessageExt1Form* form = MakeExt1Form(aCaption, aMess, aBtn1, aBtn2, aBtn3).release();
  form->ShowModalAsync([form, done = std::move(aDone)](TModalResult aResult) {
    form->deleteLater();
    if (done) done(AnswerOf(aResult));
  });
}
