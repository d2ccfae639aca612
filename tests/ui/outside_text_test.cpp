// Names from a .torrent file are outside input: every window that shows one shows it as it
// is. A name that looks like markup stays text (and no file that it names is opened), "&"
// stays "&" and never makes an Alt shortcut, and marks, control characters and long names
// come through unchanged. Each row of the table goes through each place.
#include <gtest/gtest.h>

#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QUrl>

#include "common/u_Utils.h"
#include "components/FMX_FileList.h"
#include "components/FMX_Screen.h"
#include "support/ChildNamed.h"
#include "support/CollectionFixture.h"
#include "support/ModalDriver.h"
#include "support/ShownText.h"
#include "ui/UFilesPanel.h"
#include "ui/UPanelCollection.h"
#include "ui/UTorrentPanel.h"
#include "ui/dlg_AddTorrent.h"
#include "ui/dlg_TorrExt1Message.h"
#include "ui/dlg_TorrMessage.h"
#include "ui/dlg_Update.h"
#include "ui/fm_TorrMessage.h"
#include "ui/fmt_Torr.h"

using namespace mttest;

namespace {

struct THostileName {
  const char* name;
  // The text; "{FIFO}" stands for the path of the watched named pipe, "{FIFO%}" for the same
  // path percent-encoded (no "/" left in it).
  const char* text;
};

const THostileName kNames[] = {
    {"ImageOfANamedPipe", "<img src=\"{FIFO}\">Фильм.mkv"},
    {"ImageOfAnEncodedPath", "<img src=\"file:{FIFO%}\">x"},
    {"MarkupAndEntities", "<b>жирный</b> <i>&lt;курсив&gt;</i> &amp; &#65;"},
    {"Ampersands", "Tom & Jerry a&b Rock&Roll.mp3"},
    {"AmpersandBeforeALetter", "&Rock.mp3"},
    {"RightToLeftMarks", "\u202Evkm.exe\u202C \u200Fфильм\u200E.avi"},
    {"ControlCharacters",
     "a\x01"
     "b\tc\x7f"
     "d\x1b[31mred"},
    // 150 two-byte letters.
    {"ThreeHundredBytes",
     "ффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффффф"
     "фффффффффффффффффффффффффффффффффффффффффффффффффф"},
};

class OutsideText : public CollectionFixture, public ::testing::WithParamInterface<THostileName> {
 protected:
  void SetUp() override {
    CollectionFixture::SetUp();
    fmxscreen::SetScreenOverride(QSize(1920, 1080), QSize(1920, 1040));
    fifoPath = work + QStringLiteral("/pipe.png");
    fifo = std::make_unique<TFifoWatch>(fifoPath);
    ASSERT_TRUE(fifo->Made());
    name = QString::fromUtf8(GetParam().text);
    name.replace(QStringLiteral("{FIFO%}"), QString::fromLatin1(QUrl::toPercentEncoding(fifoPath)));
    name.replace(QStringLiteral("{FIFO}"), fifoPath);
  }
  void TearDown() override {
    QToolTip::hideText();
    // Whatever was shown, the named pipe was never opened for reading.
    EXPECT_FALSE(fifo->Opened()) << "a window opened " << fifoPath.toStdString();
    fifo.reset();
    fmxscreen::ClearScreenOverride();
    CollectionFixture::TearDown();
  }

  // The pointer rests on aWidget: Qt shows its tool tip (laid out with any image it names).
  static void HoverFor(QWidget* aWidget) {
    const QPoint at(2, 2);
    QHelpEvent help(QEvent::ToolTip, at, aWidget->mapToGlobal(at));
    QApplication::sendEvent(aWidget, &help);
    QTest::qWait(20);
  }

  // The pointer rests on aAt of aWidget: Qt shows its tool tip there.
  static void HoverAt(QWidget* aWidget, const QPoint& aAt) {
    QHelpEvent help(QEvent::ToolTip, aAt, aWidget->mapToGlobal(aAt));
    QApplication::sendEvent(aWidget, &help);
    QTest::qWait(20);
  }

  // Row aRow of a file list: the caption shown whole (or shortened by the list itself), the
  // tool tip shown as the plain caption, and Alt with the letter after any "&" leaves the
  // tick as it was.
  void ExpectPlainRow(QWidget* aWindow, TFileList* aList, int aRow, const QString& aCaption) {
    const TFileRow row = aList->Row(aRow);
    EXPECT_EQ(row.Caption(), aCaption);
    const QString shown = row.ShownText();
    EXPECT_TRUE(shown == aCaption || shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(ShownToolTip(row.ToolTip()), aCaption);
    HoverAt(aList->viewport(), row.Rect().topLeft() + QPoint(2, 2));

    qsizetype amp = aCaption.indexOf(QLatin1Char('&'));
    while (amp >= 0 && (amp + 1 >= aCaption.size() || !aCaption[amp + 1].isLetter()))
      amp = aCaption.indexOf(QLatin1Char('&'), amp + 1);
    if (amp >= 0) {
      aWindow->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(aWindow));
      const bool before = row.IsChecked();
      const auto key = static_cast<Qt::Key>(aCaption[amp + 1].toUpper().unicode());
      QTest::keyClick(aWindow, key, Qt::AltModifier);
      QTest::qWait(250);  // a mnemonic clicks its button after a short delay
      EXPECT_EQ(row.IsChecked(), before) << "Alt+" << aCaption[amp + 1].toLatin1();
    }
  }

  QString fifoPath;
  std::unique_ptr<TFifoWatch> fifo;
  QString name;
};

TEST_P(OutsideText, AddDialogRowAndFolder) {
  TFAddTorrent dlg;
  mttest::ChildNamed<QLineEdit>(dlg, "EFolder")->setText(name);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  dlg.AddFile(0, name, 1536);
  const QString caption = name + QStringLiteral(" (") + FormatSize(1536) + QStringLiteral(")");
  ExpectPlainRow(&dlg, mttest::ChildNamed<TFileList>(dlg, "PFiles"), 0, caption);
  EXPECT_EQ(mttest::ChildNamed<QLineEdit>(dlg, "EFolder")->text(), name);
  EXPECT_EQ(ShownToolTip(mttest::ChildNamed<QLineEdit>(dlg, "EFolder")->toolTip()), name);
  HoverFor(mttest::ChildNamed<QLineEdit>(dlg, "EFolder"));
}

TEST_P(OutsideText, TorrentPanelNameAndFilesPanelRow) {
  fake.onAdd = [this](const QString&, const QString&) -> std::optional<FakeTorrent> {
    FakeTorrent t;
    t.name = name;
    t.files.push_back(FakeFile{1536, name, 1, 0});
    return t;
  };
  Open();
  TTorrentListModel model;
  QWidget host;
  host.resize(700, 300);
  auto* list = new TPanelCollection(&host, &host, model, nullptr, nullptr);
  list->setGeometry(host.rect());
  TTorrentCollection* torrents = coll.get();
  model.SetTorrentCollection(std::move(coll));
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  auto t = torrents->AddTorrent(TorrentFile(QStringLiteral("hostile"), {}), work + QStringLiteral("/dl"));
  ASSERT_TRUE(t);
  list->Model().Add(t);
  TTorrentPanel* panel = list->PanelOf(t.get());
  ASSERT_TRUE(panel);
  list->Model().RunRefresh();

  // The record holds at most 255 units of the name.
  const QString recorded = name.left(static_cast<qsizetype>(kRimeflowNameUnits));
  EXPECT_EQ(mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LFileName"))->textFormat(), Qt::PlainText);
  const QString label = mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LFileName"))->text();
  ASSERT_FALSE(label.isEmpty());
  EXPECT_TRUE(label == recorded || (label.endsWith(QChar(0x2026)) && recorded.startsWith(label.chopped(1))))
      << label.toStdString();
  EXPECT_EQ(ShownToolTip(mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LFileName"))->toolTip()),
            recorded);
  HoverFor(mttest::ChildNamed<QLabel>(*panel, QStringLiteral("LFileName")));

  QTest::mouseClick(mttest::ChildNamed<QPushButton>(*panel, QStringLiteral("BFiles")), Qt::LeftButton);
  TFilesPanel* files = panel->FilesPanel();
  ASSERT_TRUE(files && files->isVisible());
  ASSERT_EQ(files->RowCount(), 1);
  const QString caption = recorded + QStringLiteral(" (") + FormatSize(0) + QLatin1Char('/') +
                          FormatSize(1536) + QLatin1Char(')');
  EXPECT_EQ(files->Row(0).Caption(), caption);
  ExpectPlainRow(&host, files->Files(), 0, caption);
  EXPECT_EQ(fake.CountCalls("SetFilePriority"), 0) << "a key switched the file";
}

TEST_P(OutsideText, WindowCaptionTip) {
  TTorrRForm form;
  form.SetBounds(100, 100, 300, 200);
  const QString caption =
      QStringLiteral("Удаление торрента «") + name + QStringLiteral("» ") + QString(40, u'Ж');
  form.SetCaptionText(caption);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(mttest::ChildNamed<QLabel>(form, "L_Caption")->textFormat(), Qt::PlainText);
  EXPECT_EQ(ShownToolTip(mttest::ChildNamed<TPanel>(form, "pnl_mvCaption")->toolTip()), caption);
  HoverFor(mttest::ChildNamed<TPanel>(form, "pnl_mvCaption"));
}

// The zero-width spaces that let a long run break are the only change to a message.
QString WithoutBreaks(QString aText) {
  return aText.remove(QChar(0x200B));
}

TEST_P(OutsideText, MessageAndDeleteQuestion) {
  const QString message = QStringLiteral("Не удалось открыть файл\r\n") + name;
  Qt::TextFormat format = Qt::AutoText;
  QString shown;
  WhenModalOpen<TTrMessageForm>([&](TTrMessageForm* form) {
    format = mttest::ChildNamed<QLabel>(*form, "L_1")->textFormat();
    shown = mttest::ChildNamed<QLabel>(*form, "L_1")->text();
    form->SetModalResult(TModalResult::Ok);
  });
  ShowTorrMessage(TMessageKind::ErrorOccurred, QString(), message);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(WithoutBreaks(shown), message);

  const QString question = QStringLiteral("Удалить торрент \"") + name + QStringLiteral("\"?");
  format = Qt::AutoText;
  WhenModalOpen<TTrMessageExt1Form>([&](TTrMessageExt1Form* form) {
    format = mttest::ChildNamed<QLabel>(*form, "L_1")->textFormat();
    shown = mttest::ChildNamed<QLabel>(*form, "L_1")->text();
    QTest::keyClick(form, Qt::Key_Escape);
  });
  ShowTorrExt1Message(QString(), question, QStringLiteral("Торрент и файлы"),
                      QStringLiteral("Только торрент"), QStringLiteral("Отмена"));
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(WithoutBreaks(shown), question);
}

// The update host's texts are outside input as well.
TEST_P(OutsideText, UpdateDialogTexts) {
  const QString version = QStringLiteral("Версия: ") + name;
  const QString changes = name + QStringLiteral("\n- ") + name;
  TUpdateDlg dlg(version, changes);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  for (const auto& [label, text] : {std::pair{"lbl_Version", version}, std::pair{"lbl_Changes", changes}}) {
    auto* l = dlg.findChild<QLabel*>(QLatin1String(label));
    ASSERT_TRUE(l) << label;
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << label;
    EXPECT_EQ(l->text(), text) << label;
    HoverFor(l);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, OutsideText, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
