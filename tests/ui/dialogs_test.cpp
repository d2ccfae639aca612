// The program's modal dialogs, answered the way a user would: a click on each button, the
// Escape key and the caption close button, each driven by a timer while the dialog is open.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "common/u_appParams.h"
#include "components/FMX_Screen.h"
#include "support/ChildNamed.h"
#include "support/ModalDriver.h"
#include "ui/TDialogPrompt.h"
#include "ui/dlg_TorrExt1Message.h"
#include "ui/dlg_TorrMessage.h"

namespace {

using mttest::WhenModalOpen;

// Ways a test can answer a TTrMessageForm. Btn1, BtnRetry and BtnCancel click the buttons with
// those object names. Escape sends the key to the form. CloseButton clicks the caption's close
// button.
enum class Way { Btn1, BtnRetry, BtnCancel, Escape, CloseButton };

// Finds each target by object name at the moment of the answer. Escape goes to the form itself
// rather than to a button, so this covers the key reaching the dialog whichever child has focus.
void Answer(TTrMessageForm* aForm, Way aWay) {
  switch (aWay) {
    case Way::Btn1:
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*aForm, "btn1"), Qt::LeftButton);
      break;
    case Way::BtnRetry:
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*aForm, "btnRetry"), Qt::LeftButton);
      break;
    case Way::BtnCancel:
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*aForm, "btnCancel"), Qt::LeftButton);
      break;
    case Way::Escape:
      QTest::keyClick(aForm, Qt::Key_Escape);
      break;
    case Way::CloseButton:
      // The caption close button is a child push button named btn_Close, so it is clicked like any
      // other button and not through the window system.
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*aForm, "btn_Close"), Qt::LeftButton);
      break;
  }
}

// Fixture for every test that opens a real dialog. Fixing the screen at 1920x1080, with 1920x1040
// as the second size, makes the pixel sizes, positions and height limits expected below
// independent of the machine running the tests.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { fmxscreen::SetScreenOverride(QSize(1920, 1080), QSize(1920, 1040)); }
  // Clears the override so it does not leak into tests outside this fixture.
  void TearDown() override { fmxscreen::ClearScreenOverride(); }
};

// One way of answering the plain message, with the value ShowTorrMessage must return; name becomes
// the test's suffix.
struct MessageCase {
  const char* name;
  Way way;
  bool expected;
};

// Combines the screen fixture with gtest's parameter interface so each MessageCase runs against
// the same fixed screen.
class MessageAnswerTest : public DialogsTest, public ::testing::WithParamInterface<MessageCase> {};

// Everything is read inside the callback because ShowTorrMessage blocks until the dialog is
// answered, and the form cannot be inspected after it returns.
TEST_P(MessageAnswerTest, TrueOnlyForOk) {
  const MessageCase& c = GetParam();
  QString caption, icon;
  bool onlyOk = false;
  // The callback is armed before the blocking call; it runs while the modal dialog is open and
  // must answer it, or ShowTorrMessage never returns.
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    caption = form->CaptionText();
    icon = mttest::ChildNamed<TPanel>(*form, "pnlLeft")->StyleLookup();
    // An error message offers a single OK button; the retry and cancel buttons exist on the form
    // but must be hidden.
    onlyOk = mttest::ChildNamed<QPushButton>(*form, "btn1")->isVisible() &&
             !mttest::ChildNamed<QPushButton>(*form, "btnRetry")->isVisible() &&
             !mttest::ChildNamed<QPushButton>(*form, "btnCancel")->isVisible();
    Answer(form, c.way);
  });
  // Only Btn1 yields true; Escape and the close button both count as a refusal.
  EXPECT_EQ(ShowTorrMessage(TMessageKind::ErrorOccurred, QString(), QStringLiteral("Файл не найден")),
            c.expected);
  EXPECT_EQ(caption, QStringLiteral(" - Возникла ошибка"));  // no application parameters here
  EXPECT_EQ(icon, QStringLiteral("icon_danger"));
  EXPECT_TRUE(onlyOk);
}

// The name generator turns each case's name into the test suffix, so names must stay letters,
// digits or underscores as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, MessageAnswerTest,
                         ::testing::Values(MessageCase{"Ok", Way::Btn1, true},
                                           MessageCase{"Escape", Way::Escape, false},
                                           MessageCase{"CloseButton", Way::CloseButton, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// yesNo picks ShowTorrYesNoMessage over ShowTorrRetryMessage. Both reuse btnRetry as the left,
// affirmative button and btnCancel as the right one.
struct TwoButtonCase {
  const char* name;
  bool yesNo;
  Way way;
  bool expected;
};

class TwoButtonAnswerTest : public DialogsTest, public ::testing::WithParamInterface<TwoButtonCase> {};

// Checks the returned value and the relabelled buttons of both two-button variants in one test.
TEST_P(TwoButtonAnswerTest, TrueOnlyForTheLeftButton) {
  const TwoButtonCase& c = GetParam();
  QString left, right;
  int leftWidth = 0;
  bool okHidden = false;
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    left = mttest::ChildNamed<QPushButton>(*form, "btnRetry")->text();
    right = mttest::ChildNamed<QPushButton>(*form, "btnCancel")->text();
    // The left button's width follows its text: 60 for the yes/no wording and 89 for the retry
    // wording.
    leftWidth = mttest::ChildNamed<QPushButton>(*form, "btnRetry")->width();
    // With two answers offered, the single OK button must be hidden.
    okHidden = !mttest::ChildNamed<QPushButton>(*form, "btn1")->isVisible();
    Answer(form, c.way);
  });
  // Either call blocks until the callback has answered the dialog.
  const bool result =
      c.yesNo ? ShowTorrYesNoMessage(TMessageKind::Warning, QString(), QStringLiteral("Удалить файлы?"))
              : ShowTorrRetryMessage(TMessageKind::Attention2, QString(), QStringLiteral("Не удалось"));
  EXPECT_EQ(result, c.expected);
  EXPECT_TRUE(okHidden);
  EXPECT_EQ(left, c.yesNo ? QStringLiteral("Да") : QStringLiteral("Повторить"));
  EXPECT_EQ(right, c.yesNo ? QStringLiteral("Нет") : QStringLiteral("Отмена"));
  EXPECT_EQ(leftWidth, c.yesNo ? 60 : 89);
}

// Four ways for each variant: only the left button (BtnRetry) gives true; the right button, Escape
// and the close button all give false.
INSTANTIATE_TEST_SUITE_P(Cases, TwoButtonAnswerTest,
                         ::testing::Values(TwoButtonCase{"RetryRetry", false, Way::BtnRetry, true},
                                           TwoButtonCase{"RetryCancel", false, Way::BtnCancel, false},
                                           TwoButtonCase{"RetryEscape", false, Way::Escape, false},
                                           TwoButtonCase{"RetryClose", false, Way::CloseButton, false},
                                           TwoButtonCase{"YesNoYes", true, Way::BtnRetry, true},
                                           TwoButtonCase{"YesNoNo", true, Way::BtnCancel, false},
                                           TwoButtonCase{"YesNoEscape", true, Way::Escape, false},
                                           TwoButtonCase{"YesNoClose", true, Way::CloseButton, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ways to answer the three-button form. CloseCall closes it from code through close(), covering
// any close that is not a button or key.
enum class Ext1Way { Btn1, Btn2, Btn3, Escape, CloseButton, CloseCall };

struct Ext1Case {
  const char* name;
  Ext1Way way;
  // What ShowTorrExt1Message must return. The first and second buttons give 1 and 2, and every
  // other way gives 0.
  int expected;
};

class Ext1AnswerTest : public DialogsTest, public ::testing::WithParamInterface<Ext1Case> {};

// Same lookup-by-object-name approach as Answer, but for the three-button form.
void AnswerExt1(TTrMessageExt1Form* form, Ext1Way aWay) {
  switch (aWay) {
    case Ext1Way::Btn1:
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
      break;
    case Ext1Way::Btn2:
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn2"), Qt::LeftButton);
      break;
    case Ext1Way::Btn3:
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn3"), Qt::LeftButton);
      break;
    case Ext1Way::Escape:
      QTest::keyClick(mttest::ChildNamed<QPushButton>(*form, "btn1"),
                      Qt::Key_Escape);  // even with the first button focused
      break;
    case Ext1Way::CloseButton:
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn_Close"), Qt::LeftButton);
      break;
    case Ext1Way::CloseCall:
      // The callback runs while the modal dialog is open, so close() here ends its modal loop just
      // as a user-driven close would.
      form->close();
      break;
  }
}

// The third button returns 0, the same as a dismissal, so the caller cannot tell it apart from
// Escape or closing.
TEST_P(Ext1AnswerTest, OnlyAClickOnTheFirstButtonAnswersOne) {
  const Ext1Case& c = GetParam();
  QString caption, first;
  WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
    caption = mttest::ChildNamed<QLabel>(*form, "L_Caption")->text();
    first = mttest::ChildNamed<QPushButton>(*form, "btn1")->text();
    AnswerExt1(form, c.way);
  });
  // Arguments are caption, question, then the texts of the three buttons in order.
  EXPECT_EQ(ShowTorrExt1Message(QStringLiteral("Удаление"), QStringLiteral("Удалить торрент?"),
                                QStringLiteral("Торрент и файлы"), QStringLiteral("Только торрент"),
                                QStringLiteral("Отмена")),
            c.expected);
  EXPECT_EQ(caption, QStringLiteral("Удаление"));
  EXPECT_EQ(first, QStringLiteral("Торрент и файлы"));
}

// Opened without waiting, the question returns at once, stays modal while open, gives the
// same answer once closed, and frees itself.
TEST_P(Ext1AnswerTest, OpenedWithoutWaitingItAnswersTheSameOnceClosed) {
  // Same six ways as the blocking test, but through TDialogPrompt's callback form.
  const Ext1Case& c = GetParam();
  // Recording the form proves the dialog really opened before the answer was taken.
  TTrMessageExt1Form* open = nullptr;
  WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
    open = form;
    AnswerExt1(form, c.way);
  });
  int answer = -1;
  int answers = 0;
  // OpenTorrExt1Message returns without waiting and reports the answer later through the lambda.
  TDialogPrompt prompt;
  prompt.OpenTorrExt1Message(QStringLiteral("Удаление"), QStringLiteral("Удалить торрент?"),
                             QStringLiteral("Торрент и файлы"), QStringLiteral("Только торрент"),
                             QStringLiteral("Отмена"), [&](int aAnswer) {
                               answer = aAnswer;
                               ++answers;
                             });
  // Zero answers right after the call shows the open did not block until the user answered.
  EXPECT_EQ(answers, 0);
  // Spins the event loop for up to 5000 ms until the answer arrives; ASSERT ends the test if it
  // never does, so later checks do not read stale values.
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 5000));
  EXPECT_NE(open, nullptr);
  EXPECT_EQ(answer, c.expected);
  // The short wait plus the flush of deferred deletions lets a second, unwanted callback or the
  // form's deleteLater run before the counts are checked.
  QTest::qWait(20);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(answers, 1);
  // No form of this type may remain as a top-level window once the answer is in, so the dialog
  // must free itself.
  EXPECT_EQ(mttest::CountTopLevel<TTrMessageExt1Form>(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Ext1AnswerTest,
                         ::testing::Values(Ext1Case{"First", Ext1Way::Btn1, 1},
                                           Ext1Case{"Second", Ext1Way::Btn2, 2},
                                           Ext1Case{"Third", Ext1Way::Btn3, 0},
                                           Ext1Case{"Escape", Ext1Way::Escape, 0},
                                           Ext1Case{"CloseButton", Ext1Way::CloseButton, 0},
                                           Ext1Case{"ClosedOtherwise", Ext1Way::CloseCall, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Repeats the non-blocking check for the plain message. Only Btn1 reports true; Escape and the
// close button report false.
TEST_F(DialogsTest, AMessageOpenedWithoutWaitingTellsWhetherOKWasPressed) {
  for (const Way way : {Way::Btn1, Way::Escape, Way::CloseButton}) {
    // A fresh callback is armed on each pass, since each pass opens a new dialog.
    WhenModalOpen<TTrMessageForm>([way](TTrMessageForm* form) { Answer(form, way); });
    int answers = 0;
    bool ok = false;
    TDialogPrompt prompt;
    prompt.OpenTorrMessage(TMessageKind::Warning, QString(), QStringLiteral("Сообщение"), [&](bool aOk) {
      ok = aOk;
      ++answers;
    });
    EXPECT_EQ(answers, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 5000));
    EXPECT_EQ(ok, way == Way::Btn1);
    // Deferred deletions are flushed before counting windows; otherwise the closed form would
    // still be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(mttest::CountTopLevel<TTrMessageForm>(), 0);
  }
}

// An empty caption argument leaves the caption label empty rather than filling in a default. The
// "unset" start value shows the label was actually read.
TEST_F(DialogsTest, Ext1WithEmptyCaptionShowsTheDialogCaptionPart) {
  QString caption = QStringLiteral("unset");
  WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
    caption = mttest::ChildNamed<QLabel>(*form, "L_Caption")->text();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn3"), Qt::LeftButton);
  });
  ShowTorrExt1Message(QString(), QStringLiteral("?"), QStringLiteral("a"), QStringLiteral("b"),
                      QStringLiteral("c"));
  EXPECT_EQ(caption, QString());
}

// A caption given by the caller replaces the kind's title in the window caption after " - ", while
// the icon still follows the kind: icon_warning for Warning.
TEST_F(DialogsTest, CaptionArgumentReplacesOnlyTheTitle) {
  QString caption, icon;
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    caption = form->CaptionText();
    icon = mttest::ChildNamed<TPanel>(*form, "pnlLeft")->StyleLookup();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
  });
  ShowTorrMessage(TMessageKind::Warning, QStringLiteral("Свой заголовок"), QStringLiteral("x"));
  EXPECT_EQ(caption, QStringLiteral(" - Свой заголовок"));
  EXPECT_EQ(icon, QStringLiteral("icon_warning"));
}

// The text mixes tags, an image reference and an entity. It must come back character for
// character, and the label must be plain text so none of it is interpreted.
TEST_F(DialogsTest, OutsideTextsAreShownAsPlainText) {
  const QString name = QStringLiteral("<b>movie</b> <img src=x> &amp;.mkv");
  QString shown;
  Qt::TextFormat format = Qt::AutoText;
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    shown = mttest::ChildNamed<QLabel>(*form, "L_1")->text();
    format = mttest::ChildNamed<QLabel>(*form, "L_1")->textFormat();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
  });
  ShowTorrMessage(TMessageKind::Information, QString(), name);
  EXPECT_EQ(shown, name);
  EXPECT_EQ(format, Qt::PlainText);

  WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
    format = mttest::ChildNamed<QLabel>(*form, "L_1")->textFormat();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn3"), Qt::LeftButton);
  });
  // Markup in the caption is also passed, but only the question label's format is checked here.
  ShowTorrExt1Message(QStringLiteral("<i>c</i>"), name, QStringLiteral("a"), QStringLiteral("b"),
                      QStringLiteral("c"));
  EXPECT_EQ(format, Qt::PlainText);
}

TEST_F(DialogsTest, ALongNameWithoutBlanksWrapsInsteadOfWideningTheDialog) {
  // 300 letters without a blank, so the label cannot break the name at spaces.
  const QString name = QStringLiteral("Some.Very.Long.Release.Name.") + QString(300, QLatin1Char('x')) +
                       QStringLiteral(".1080p.WEB-DL.mkv");
  QSize messageSize, questionSize;
  QString shown;
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    messageSize = form->geometry().size();
    shown = mttest::ChildNamed<QLabel>(*form, "L_1")->text();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
  });
  ShowTorrMessage(TMessageKind::ErrorOccurred, QString(),
                  QStringLiteral("Не удалось запустить закачку ") + name);
  // Icon panel + 50 + text (at most 800) + 22.
  EXPECT_LE(messageSize.width(), 47 + 50 + 800 + 22);
  // Any zero-width spaces the label holds are removed first. The check then holds whether or not
  // break points were inserted, as long as no visible character changed.
  EXPECT_EQ(shown.remove(QChar(0x200B)), QStringLiteral("Не удалось запустить закачку ") + name);

  WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
    questionSize = form->geometry().size();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn3"), Qt::LeftButton);
  });
  ShowTorrExt1Message(QString(), name, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
  // The three-button form allows at most 800 pixels of text plus 44.
  EXPECT_LE(questionSize.width(), 800 + 44);
}

// Uses kind -1, which has no title and no icon, and an empty text, so the form takes its smallest
// size.
TEST_F(DialogsTest, DialogsDoNotResizeByTheFrameAndAreCentred) {
  bool resizable = true;
  QRect bounds;
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    resizable = form->Resized();
    bounds = form->geometry();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
  });
  ShowTorrMessage(static_cast<TMessageKind>(-1), QString(), QString());  // no title: the caption " - " fits
  EXPECT_FALSE(resizable);
  // Empty text: icon panel + 100 wide, caption bar + bottom + 95 high, centred on the screen less 20.
  EXPECT_EQ(bounds.size(), QSize(47 + 100, 18 + 50 + 95));
  // The screen width and height each less 20, less the form's size, halved: (1920-20-147)/2 =
  // 876.5 and (1080-20-163)/2 = 448.5, each passed through RoundEven.
  EXPECT_EQ(bounds.topLeft(), QPoint(RoundEven((1920 - 20 - 147) * 0.5), RoundEven((1080 - 20 - 163) * 0.5)));
}

// The window's width follows its caption too: a caption that fits the screen shows whole;
// one wider than the screen is shortened in a window as wide as the screen allows.
struct CaptionCase {
  // Test suffix.
  const char* name;
  QString caption;
  QString text;
  // True when the whole " - " plus caption must show unshortened; false when it must be shortened
  // with an ellipsis.
  bool whole;
};

class MessageCaptionTest : public DialogsTest, public ::testing::WithParamInterface<CaptionCase> {};

// CaptionText keeps the full caption even when the label shows a shortened copy, so both are read.
TEST_P(MessageCaptionTest, ACaptionThatFitsTheScreenShowsWhole) {
  const CaptionCase& c = GetParam();
  QString whole, shown;
  QRect bounds;
  int captionRight = 0, buttonsLeft = 0;
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    whole = form->CaptionText();
    shown = mttest::ChildNamed<QLabel>(*form, "L_Caption")->text();
    bounds = form->geometry();
    // The caption label's right edge and the close button's left edge, both mapped into form
    // coordinates, show whether the caption runs under the caption buttons.
    captionRight = mttest::ChildNamed<QLabel>(*form, "L_Caption")
                       ->mapTo(form, QPoint(mttest::ChildNamed<QLabel>(*form, "L_Caption")->width(), 0))
                       .x();
    buttonsLeft = mttest::ChildNamed<QPushButton>(*form, "btn_Close")->mapTo(form, QPoint(0, 0)).x();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
  });
  ShowTorrMessage(TMessageKind::ErrorOccurred, c.caption, c.text);
  EXPECT_EQ(whole, QStringLiteral(" - ") + c.caption);
  if (c.whole)
    EXPECT_EQ(shown, whole);
  else
    EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
  EXPECT_LE(captionRight, buttonsLeft);
  // Even when shortened, the window stays within the screen width less 20 and does not start left
  // of the screen.
  EXPECT_LE(bounds.width(), 1920 - 20);
  EXPECT_GE(bounds.left(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageCaptionTest,
    ::testing::Values(
        CaptionCase{"ShortTextLongerCaption", QStringLiteral("MorvaneTorrent: ошибка ввода параметра"),
                    QStringLiteral("Укажите папку для закачки"), true},
        CaptionCase{"EmptyText", QStringLiteral("Ошибка при удалении файлов торрента"), QString(), true},
        CaptionCase{"WiderThanTheScreen", QString(200, QChar(u'Ж')), QStringLiteral("x"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// ShowRecommendDialog uses the plain message form with the Information title and returns true for
// OK.
TEST_F(DialogsTest, RecommendDialogInformsAndReturnsTrueForOk) {
  QString text, caption;
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    text = mttest::ChildNamed<QLabel>(*form, "L_1")->text();
    caption = form->CaptionText();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
  });
  EXPECT_TRUE(ShowRecommendDialog());
  EXPECT_TRUE(text.startsWith(QStringLiteral("Рекомендуем к установке")));
  EXPECT_EQ(caption, QStringLiteral(" - Информация"));
}

// TDialogPrompt's blocking methods must pass through the dialogs' answers unchanged: 2 for the
// second button, true for the left button of a yes/no.
TEST_F(DialogsTest, PromptInterfaceUsesTheDialogs) {
  TDialogPrompt prompt;
  WhenModalOpen<TTrMessageExt1Form>([](TTrMessageExt1Form* form) {
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn2"), Qt::LeftButton);
  });
  EXPECT_EQ(prompt.ShowTorrExt1Message(QString(), QStringLiteral("?"), QStringLiteral("a"),
                                       QStringLiteral("b"), QStringLiteral("c")),
            2);
  WhenModalOpen<TTrMessageForm>([](TTrMessageForm* form) {
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btnRetry"), Qt::LeftButton);
  });
  EXPECT_TRUE(prompt.ShowTorrYesNoMessage(TMessageKind::Warning, QString(), QStringLiteral("?")));
}

// The part of a label its parents leave visible.
QRect VisiblePart(const QLabel* aLabel) {
  // Starts from the label's own rectangle in its coordinates. It then intersects it with each
  // ancestor's area up to the window, so a label taller than a scroll viewport of 300 pixels gives
  // a visible height of at most 300.
  QRect visible = aLabel->rect();
  for (const QWidget* w = aLabel; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
    const QWidget* parent = w->parentWidget();
    // Each parent's origin is mapped into the label's coordinates so every rectangle shares one
    // coordinate system.
    visible &= QRect(aLabel->mapFrom(parent, QPoint(0, 0)), parent->size());
  }
  return visible;
}

// Height the label needs for its whole text at the width it has.
int NeededHeight(const QLabel* aLabel) {
  // Asked at the label's current width, so the answer includes the lines that wrapping adds.
  return aLabel->heightForWidth(aLabel->width());
}

// Builds aCount numbered lines joined with CR LF, so the dialogs must treat "\r\n" as a single
// break. Lines(3) gives three lines.
QString Lines(int aCount) {
  QStringList lines;
  for (int i = 1; i <= aCount; ++i) lines << QStringLiteral("Строка %1 сообщения о торренте").arg(i);
  return lines.join(QStringLiteral("\r\n"));
}

// The same 300-letter name as the long-name test, shared by the visibility cases.
const QString kLongName = QStringLiteral("Some.Very.Long.Release.Name.") + QString(300, QLatin1Char('x')) +
                          QStringLiteral(".1080p.WEB-DL.mkv");

// The name is only printed in failure messages, so it may contain spaces.
struct TextCase {
  QString name;
  QString text;
};

// 12 cases of 1 to 12 lines, a long name inside a sentence, and a long name followed by 4 lines:
// 14 in all.
std::vector<TextCase> TextCases() {
  std::vector<TextCase> cases;
  for (int n = 1; n <= 12; ++n) cases.push_back({QStringLiteral("%1 lines").arg(n), Lines(n)});
  cases.push_back({QStringLiteral("long name"),
                   QStringLiteral("Удалить торрент «") + kLongName + QStringLiteral("» вместе с файлами?")});
  cases.push_back({QStringLiteral("long name and lines"), kLongName + QStringLiteral("\r\n") + Lines(4)});
  return cases;
}

// For each text, the label's visible part must be at least as tall as the text needs, and the form
// no taller than 1040.
TEST_F(DialogsTest, TheWholeMessageIsVisible) {
  for (const TextCase& c : TextCases()) {
    int needed = 0, visible = 0;
    QSize size;
    WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
      needed = NeededHeight(mttest::ChildNamed<QLabel>(*form, "L_1"));
      visible = VisiblePart(mttest::ChildNamed<QLabel>(*form, "L_1")).height();
      size = form->geometry().size();
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
    });
    ShowTorrMessage(TMessageKind::ErrorOccurred, QString(), c.text);
    // A positive height shows the label was measured, so the following comparison is not met by an
    // empty measure.
    EXPECT_GT(needed, 0) << c.name.toStdString();
    EXPECT_LE(needed, visible) << c.name.toStdString();
    EXPECT_LE(size.height(), 1040) << c.name.toStdString();
  }
}

// Same check for the three-button form, with long button texts so the buttons cannot be what keeps
// the text narrow.
TEST_F(DialogsTest, TheWholeQuestionIsVisible) {
  for (const TextCase& c : TextCases()) {
    int needed = 0, visible = 0;
    WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
      needed = NeededHeight(mttest::ChildNamed<QLabel>(*form, "L_1"));
      visible = VisiblePart(mttest::ChildNamed<QLabel>(*form, "L_1")).height();
      QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn3"), Qt::LeftButton);
    });
    ShowTorrExt1Message(QString(), c.text, QStringLiteral("Удалить торрент и файлы"),
                        QStringLiteral("Удалить только торрент"), QStringLiteral("Отмена"));
    EXPECT_GT(needed, 0) << c.name.toStdString();
    EXPECT_LE(needed, visible) << c.name.toStdString();
  }
}

// A one-word message keeps the minimum height of 18 + 50 + 95 = 163, as in the frame-size test.
TEST_F(DialogsTest, WhereItFitsTheSizeIsKept) {
  QSize size;
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    size = form->geometry().size();
    QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
  });
  ShowTorrMessage(TMessageKind::Information, QString(), QStringLiteral("Готово"));
  EXPECT_EQ(size.height(), 18 + 50 + 95);
}

// Runs the plain message and the question in turn; 150 lines are far taller than the 1040 the form
// may take.
TEST_F(DialogsTest, ATextTallerThanTheScreenScrolls) {
  for (const bool question : {false, true}) {
    QSize size;
    bool scrolls = false;
    int labelHeight = 0, needed = 0;
    auto look = [&](QLabel* aLabel, QWidget* aForm) {
      size = aForm->geometry().size();
      // The cast finds the scroll area only when the label sits directly in its viewport, whose
      // parent is the area. Any other nesting gives null, and scrolls stays false.
      auto* scroller = qobject_cast<QScrollArea*>(aLabel->parentWidget()->parentWidget());
      scrolls = scroller && scroller->verticalScrollBar()->isVisible();
      labelHeight = aLabel->height();
      needed = NeededHeight(aLabel);
    };
    if (question) {
      WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
        look(mttest::ChildNamed<QLabel>(*form, "L_1"), form);
        QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn3"), Qt::LeftButton);
      });
      ShowTorrExt1Message(QString(), Lines(150), QStringLiteral("a"), QStringLiteral("b"),
                          QStringLiteral("c"));
    } else {
      WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
        look(mttest::ChildNamed<QLabel>(*form, "L_1"), form);
        QTest::mouseClick(mttest::ChildNamed<QPushButton>(*form, "btn1"), Qt::LeftButton);
      });
      ShowTorrMessage(TMessageKind::Information, QString(), Lines(150));
    }
    EXPECT_LE(size.height(), 1040) << question;
    EXPECT_TRUE(scrolls) << question;
    // The label keeps its full needed height, so the scroll area, not clipping, shows the rest.
    EXPECT_GE(labelHeight, needed) << question;
  }
}

// The two keys that activate a focused button.
enum class Key { Space, Return };

struct SafeKeyCase {
  const char* name;
  Key key;
};

class SafeFocusTest : public DialogsTest, public ::testing::WithParamInterface<SafeKeyCase> {};

// Presses the key on whatever has focus when the dialog opens, falling back to the form when no
// child has it.
void PressOnFocus(QWidget* aForm, Key aKey) {
  QWidget* target = aForm->focusWidget() ? aForm->focusWidget() : aForm;
  QTest::keyClick(target, aKey == Key::Space ? Qt::Key_Space : Qt::Key_Return);
}

// A key pressed at once on a dialog that may delete files gives the harmless answer.
TEST_P(SafeFocusTest, TheFirstKeyPressDeletesNothing) {
  // Stays empty when the focus is not on a push button, which then fails the text check.
  QString focused;
  WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
    if (auto* button = qobject_cast<QPushButton*>(form->focusWidget())) focused = button->text();
    PressOnFocus(form, GetParam().key);
    // Should the key have done nothing, the dialog still closes.
    QTimer::singleShot(200, form, [form] { form->close(); });
  });
  // With focus on the cancel button, either key gives 0, the same as not deleting.
  EXPECT_EQ(ShowTorrExt1Message(QString(), QStringLiteral("Удалить торрент?"),
                                QStringLiteral("Удалить торрент и файлы"),
                                QStringLiteral("Удалить только торрент"), QStringLiteral("Отмена")),
            0);
  EXPECT_EQ(focused, QStringLiteral("Отмена"));

  focused.clear();
  // The yes/no message must likewise open with focus on its negative button, so the key gives
  // false.
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    if (auto* button = qobject_cast<QPushButton*>(form->focusWidget())) focused = button->text();
    PressOnFocus(form, GetParam().key);
    QTimer::singleShot(200, form, [form] { form->close(); });
  });
  EXPECT_FALSE(
      ShowTorrYesNoMessage(TMessageKind::Warning, QString(), QStringLiteral("Удалить файлы торрента?")));
  EXPECT_EQ(focused, QStringLiteral("Нет"));
}

// Same name rule as the other suites: the suffix is the case's name.
INSTANTIATE_TEST_SUITE_P(Keys, SafeFocusTest,
                         ::testing::Values(SafeKeyCase{"Space", Key::Space},
                                           SafeKeyCase{"Return", Key::Return}),
                         [](const auto& info) { return std::string(info.param.name); });

// After focus is moved to the second button, Return answers with that button, 2, not with the one
// focused at opening.
TEST_F(DialogsTest, ReturnAnswersWithTheButtonTheUserMovedTo) {
  WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
    mttest::ChildNamed<QPushButton>(*form, "btn2")->setFocus();
    QTest::keyClick(mttest::ChildNamed<QPushButton>(*form, "btn2"), Qt::Key_Return);
  });
  EXPECT_EQ(ShowTorrExt1Message(QString(), QStringLiteral("?"), QStringLiteral("a"), QStringLiteral("b"),
                                QStringLiteral("c")),
            2);
}

struct TitleCase {
  int kind;
  const char* title;
  const char* icon;
};

// Kinds 0 to 6 each have a title and icon style; kinds 3 and 4 share both. Kind 7 and -1 are out
// of range and give empty strings, as does button value 4 for the captions.
TEST(MessageKindsTest, TitlesAndIcons) {
  const TitleCase cases[] = {{0, "Информация", "icon_information"},
                             {1, "Вопрос для решения", "icon_confirmation"},
                             {2, "Предупреждение", "icon_warning"},
                             {3, "Внимание", "icon_warning"},
                             {4, "Внимание", "icon_warning"},
                             {5, "Возникла ошибка", "icon_danger"},
                             {6, "Ошибка", "icon_error"},
                             {7, "", ""},
                             {-1, "", ""}};
  for (const TitleCase& c : cases) {
    EXPECT_EQ(GetRegimeTitle(static_cast<TMessageKind>(c.kind)), QString::fromUtf8(c.title)) << c.kind;
    EXPECT_EQ(GetRegimeIconStyle(static_cast<TMessageKind>(c.kind)), QString::fromUtf8(c.icon)) << c.kind;
  }
  EXPECT_EQ(GetButtonCaption(TMessageButton::Abort), QStringLiteral("Прервать"));
  EXPECT_EQ(GetButtonCaption(TMessageButton::No), QStringLiteral("Нет"));
  EXPECT_EQ(GetButtonCaption(static_cast<TMessageButton>(4)), QString());
}

struct SizeCase {
  const char* name;
  QPointF measured;
  QSize expected;
};

// The size rule is tested as a pure function, without a dialog or the screen fixture.
class MessageSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MessageSizeTest, SizeFromTheMeasuredText) {
  const SizeCase& c = GetParam();
  // Called with an icon panel of 47 and the 18 and 50 added to every height, matching the
  // frame-size test.
  EXPECT_EQ(TTrMessageForm::SizeForText(c.measured, 47, 18, 50), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageSizeTest,
    ::testing::Values(SizeCase{"WidthRoundsTo77IsNarrow", QPointF(77.4, 10), QSize(147, 163)},
                      SizeCase{"WidthRoundsTo78IsWide", QPointF(77.5, 10), QSize(78 + 22 + 97, 163)},
                      SizeCase{"HalfRoundsToEven", QPointF(76.5, 10), QSize(147, 163)},
                      SizeCase{"HeightRoundsTo80GivesTheFloor", QPointF(10, 80.4), QSize(147, 18 + 50 + 95)},
                      SizeCase{"HeightRoundsTo81", QPointF(10, 80.6), QSize(147, 18 + 50 + 91)},
                      SizeCase{"TallText", QPointF(500, 300), QSize(522 + 97, 18 + 50 + 310)}),
    [](const auto& info) { return std::string(info.param.name); });

struct Ext1SizeCase {
  const char* name;
  QPointF measured;
  QSize expected;
};

class Ext1SizeTest : public ::testing::TestWithParam<Ext1SizeCase> {};

TEST_P(Ext1SizeTest, SizeFromTheMeasuredQuestion) {
  const Ext1SizeCase& c = GetParam();
  // The second argument is the form's base size, 400 by 240.
  EXPECT_EQ(TTrMessageExt1Form::SizeForText(c.measured, QSize(400, 240)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ext1SizeTest,
    ::testing::Values(Ext1SizeCase{"Height60Keeps240", QPointF(100, 60), QSize(400, 240)},
                      Ext1SizeCase{"Height61Gives281", QPointF(100, 61), QSize(400, 281)},
                      Ext1SizeCase{"Width356Keeps400", QPointF(356, 10), QSize(400, 240)},
                      Ext1SizeCase{"WiderGrows", QPointF(400.5, 10), QSize(444, 240)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
