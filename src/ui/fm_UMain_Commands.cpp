// The tool-bar commands, the panels' delete and start/stop events, the waits for a running
// refresh and the window's busy guard.
#include <memory>
#include <optional>

#include <QAction>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include "common/TPrompt.h"
#include "common/TracePoint.h"
#include "common/u_wmadExcept.h"
#include "components/Wait_Control.h"
#include "torrent/UProgramParams.h"
#include "ui/UDeleteQuestion.h"
#include "ui/ULimitTexts.h"
#include "ui/UPanelCollection.h"
#include "ui/fm_UMain.h"

namespace {

const QString kPointPn = QStringLiteral("wLVL_Pn");
const QString kPointSS = QStringLiteral("wLVL_SS");

const QString kStateCaption = QStringLiteral("Изменение состояния");

const QString kDeleteAllFailed = QStringLiteral("При удалении торрентов или их файлов возникли ошибки");

const QString kDeletingAll = QStringLiteral("Удаляем данные торрентов, подождите...");
const QString kDeletingOne = QStringLiteral("Удаляем торрент, подождите...");
const QString kWaitDefault = QStringLiteral("Подождите пожалуйста...");

constexpr int kRefreshWaitMs = 2000;
// A bulk command that has run this long shows the overlay with how far it has come.
constexpr qint64 kShowProgressAfterMs = 500;

// "Удаляем данные торрентов, подождите... 40%"
QString WithProgress(const QString& aText, int aDone, int aTotal) {
  const int percent = aTotal > 0 ? static_cast<int>(100LL * aDone / aTotal) : 100;
  return aText + QLatin1Char(' ') + QString::number(percent) + QLatin1Char('%');
}

}  // namespace

void TFMain::SetupCommands() {
  // "Запустить все" and "Остановить все" stand ready whenever "Удалить все" does: while the
  // list holds panels.
  connect(FUi.aDeleteAll, &QAction::changed, this, [this] {
    FUi.aStartAll->setEnabled(FUi.aDeleteAll->isEnabled());
    FUi.aStopAll->setEnabled(FUi.aDeleteAll->isEnabled());
  });
  aAddTorrentUpdate();
}

bool TFMain::EnterCommand() {
  if (FCommandBusy) return false;
  FCommandBusy = true;
  return true;
}

void TFMain::LeaveCommand() {
  FCommandBusy = false;
  if (FIdleWork.empty()) return;
  // Out of the command's own call stack first: the work may close the window.
  QTimer::singleShot(0, this, [this] {
    if (CommandBusy()) return;  // a newer command runs; its end hands the work on
    std::vector<std::function<void()>> work;
    work.swap(FIdleWork);
    for (auto& w : work) w();
  });
}

void TFMain::RunWhenIdle(std::function<void()> aWork) {
  if (!aWork) return;
  if (!CommandBusy()) {
    aWork();
    return;
  }
  FIdleWork.push_back(std::move(aWork));
  // What waits is the close: a delete-all in hand ends after the torrent it holds (its rows
  // are gone already; the rest of its torrents leave the engine as it closes).
  TorrentModel->CancelBulk();
}

void TFMain::AfterInnerRefresh(std::function<void()> aThen) {
  if (FUi.PanelCollection)
    TorrentModel->WhenRefreshEnded(kRefreshWaitMs, std::move(aThen));
  else
    QTimer::singleShot(0, this, std::move(aThen));
}

void TFMain::ShowDeleting(const QString& aText) {
  FUi.TimerRefresher->stop();
  FUi.Wait->SetwText(aText);
  FUi.Wait->show();
  FUi.Wait->raise();
}

void TFMain::AfterPanelDelete(const std::function<void()>& aDelete) {
  // However the deletion ends, the overlay goes and the refresh runs again.
  struct TDone {
    TFMain* w;
    ~TDone() {
      w->FUi.Wait->SetwText(kWaitDefault);
      w->FUi.Wait->hide();
      w->FUi.TimerRefresher->start();
    }
  } done{this};
  aDelete();
}

TTorrentPanel* TFMain::FindParentTorrentPanel(QWidget* aControl) {
  if (!aControl) return nullptr;
  for (QWidget* w = aControl->parentWidget(); w; w = w->parentWidget())
    if (auto* panel = qobject_cast<TTorrentPanel*>(w)) return panel;
  return nullptr;
}

// A pause-all or resume-all runs from the event loop in slices; the command holds the window
// to its end, and the overlay shows how far it has come once it has run half a second.
void TFMain::RunPauses(bool aPause) {
  const QPointer<TFMain> self(this);
  auto since = std::make_shared<QElapsedTimer>();
  since->start();
  auto shown = std::make_shared<bool>(false);
  auto progress = [self, since, shown](int aDone, int aTotal) {
    if (!self || since->elapsed() < kShowProgressAfterMs) return;
    self->FUi.Wait->SetwText(WithProgress(kWaitDefault, aDone, aTotal));
    if (!*shown) {
      *shown = true;
      self->FUi.Wait->show();
      self->FUi.Wait->raise();
    }
  };
  auto ended = [self, shown](bool) {
    if (!self) return;
    if (*shown) {
      self->FUi.Wait->SetwText(kWaitDefault);
      self->FUi.Wait->hide();
    }
    self->LeaveCommand();
  };
  TTorrentListModel& model = *TorrentModel;
  const bool started = aPause ? model.StartPauseAll(progress, ended) : model.StartResumeAll(progress, ended);
  if (!started) LeaveCommand();
}

void TFMain::aStartAllExecute() {
  // The settings go with the window's close.
  if (!FUi.PanelCollection || !TorrentModel->TorrentCollection() || !ProgramParams || !EnterCommand()) return;
  SetTracePoint(kPointPn, QStringLiteral("b_StartAll"));
  const TTorCollectState& counts = TorrentModel->Counts();
  if (ProgramParams->MaxActiveTorrents() > counts.activeCount + counts.PauseCount) {
    RunPauses(false);
    return;
  }
  SetTracePoint(kPointSS, QStringLiteral("aStartAllExecute_maxActive=true"));
  LeaveCommandWhenRead(TMessageKind::Warning, kStateCaption, ActiveLimitAllText());
}

void TFMain::aStopAllExecute() {
  if (!FUi.PanelCollection || !EnterCommand()) return;
  SetTracePoint(kPointPn, QStringLiteral("b_StopAll"));
  RunPauses(true);
}

void TFMain::LeaveCommandWhenRead(TMessageKind aKind, const QString& aCaption, const QString& aText) {
  const QPointer<TFMain> self(this);
  Prompt().OpenTorrMessage(aKind, aCaption, aText, [self](bool) {
    if (self) self->LeaveCommand();
  });
}

// The command lasts from the click through the question, the wait for a running refresh
// (the overlay shows meanwhile) and the deletion, to the end of a failure message.
void TFMain::aDeleteAllExecute() {
  if (!FUi.PanelCollection || !EnterCommand()) return;
  SetTracePoint(kPointPn, QStringLiteral("b_DeleteAll"));
  const QPointer<TFMain> self(this);
  AskDeleteAll([self](std::optional<TTorrentDeleteMode> aMode) {
    if (!self) return;
    // The window may be on its way out by now.
    if (!aMode || !self->FUi.PanelCollection) {
      self->LeaveCommand();
      return;
    }
    SetTracePoint(kPointPn, QStringLiteral("b_DeleteAll_BB"));
    self->ShowDeleting(kDeletingAll);
    self->AfterInnerRefresh([w = self.data(), mode = *aMode] {
      const QPointer<TFMain> me(w);
      // However the deletion ends, the overlay goes and the refresh runs again.
      auto ended = [me](bool aDeleted) {
        if (!me) return;
        me->FUi.Wait->SetwText(kWaitDefault);
        me->FUi.Wait->hide();
        me->FUi.TimerRefresher->start();
        me->FUi.aDeleteAll->setEnabled(me->FUi.PanelCollection && me->TorrentModel->Count() > 0);
        if (aDeleted)
          me->LeaveCommand();
        else
          me->LeaveCommandWhenRead(TMessageKind::Warning, QString(), kDeleteAllFailed);
      };
      auto since = std::make_shared<QElapsedTimer>();
      since->start();
      auto percent = std::make_shared<int>(-1);
      auto progress = [me, since, percent](int aDone, int aTotal) {
        const int now = aTotal > 0 ? static_cast<int>(100LL * aDone / aTotal) : 100;
        if (!me || since->elapsed() < kShowProgressAfterMs || now == *percent) return;
        *percent = now;
        me->FUi.Wait->SetwText(WithProgress(kDeletingAll, aDone, aTotal));
      };
      if (!w->FUi.PanelCollection || !w->TorrentModel->StartDeleteAll(mode, progress, ended)) ended(false);
    });
  });
}

void TFMain::BeforePanelDelete(TTorrentTrackerPtr aTorrent, const QString& aName) {
  // Refused while another command runs: the torrent stays.
  if (!EnterCommand()) return;
  const QPointer<TFMain> self(this);
  AskDeleteOne(aName, [self, torrent = std::move(aTorrent)](std::optional<TTorrentDeleteMode> aMode) {
    if (!self) return;
    if (!aMode || !self->FUi.PanelCollection) {
      self->LeaveCommand();
      return;
    }
    self->ShowDeleting(kDeletingOne);
    self->AfterInnerRefresh([w = self.data(), torrent, mode = *aMode] {
      // The files go off the main thread and a question about them waits without holding it;
      // the command, its overlay and the stopped refresh last until the deletion is over.
      const QPointer<TFMain> me(w);
      auto ended = [me](bool) {
        if (!me) return;
        me->AfterPanelDelete([] {});
        me->LeaveCommand();
      };
      if (w->FUi.PanelCollection)
        w->TorrentModel->StartDeleteTorrent(torrent, mode, ended);
      else
        ended(true);
    });
  });
}

bool TFMain::StartStopPanelEvent(QObject*, TTorrentPanel*, TStartStop aAction) {
  if (CommandBusy()) return false;
  if (aAction != TStartStop::Resume || !FUi.PanelCollection || !TorrentModel->TorrentCollection() ||
      !ProgramParams)
    return true;
  if (ProgramParams->MaxActiveTorrents() > TorrentModel->Counts().activeCount) return true;
  EnterCommand();
  SetTracePoint(kPointSS, QStringLiteral("StartStopPanelEvent_maxActive=true"));
  LeaveCommandWhenRead(TMessageKind::Warning, kStateCaption, ActiveLimitText());
  return false;
}
