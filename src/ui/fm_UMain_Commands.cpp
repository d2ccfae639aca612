// The tool-bar commands, the panels' delete and start/stop events, the waits for a running
// refresh and the window's busy guard.
#include <optional>

#include <QAction>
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
}

void TFMain::AfterInnerRefresh(std::function<void()> aThen) {
  if (FUi.PanelCollection)
    FUi.PanelCollection->WhenRefreshEnded(kRefreshWaitMs, std::move(aThen));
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

void TFMain::aStartAllExecute() {
  // The settings go with the window's close.
  if (!FUi.PanelCollection || !FUi.PanelCollection->TorrentCollection() || !ProgramParams || !EnterCommand())
    return;
  SetTracePoint(kPointPn, QStringLiteral("b_StartAll"));
  const TTorCollectState counts = FUi.PanelCollection->TorrentCollection()->CurrentState();
  if (ProgramParams->MaxActiveTorrents() > counts.activeCount + counts.PauseCount) {
    FUi.PanelCollection->ResumeAll();
    LeaveCommand();
    return;
  }
  SetTracePoint(kPointSS, QStringLiteral("aStartAllExecute_maxActive=true"));
  LeaveCommandWhenRead(TMessageKind::Warning, kStateCaption, ActiveLimitAllText());
}

void TFMain::aStopAllExecute() {
  TCommandScope scope(*this);
  if (!scope.Taken() || !FUi.PanelCollection) return;
  SetTracePoint(kPointPn, QStringLiteral("b_StopAll"));
  FUi.PanelCollection->PauseAll();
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
      bool deleted = false;
      w->AfterPanelDelete(
          [&] { deleted = w->FUi.PanelCollection && w->FUi.PanelCollection->DeleteAll(mode); });
      w->FUi.aDeleteAll->setEnabled(w->FUi.PanelCollection && w->FUi.PanelCollection->PanelsCount() > 0);
      if (deleted)
        w->LeaveCommand();
      else
        w->LeaveCommandWhenRead(TMessageKind::Warning, QString(), kDeleteAllFailed);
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
      w->AfterPanelDelete([&] {
        if (w->FUi.PanelCollection) w->FUi.PanelCollection->DeleteTorrent(torrent, mode);
      });
      w->LeaveCommand();
    });
  });
}

bool TFMain::StartStopPanelEvent(QObject*, TTorrentPanel*, TStartStop aAction) {
  if (CommandBusy()) return false;
  if (aAction != TStartStop::Resume || !FUi.PanelCollection || !FUi.PanelCollection->TorrentCollection() ||
      !ProgramParams)
    return true;
  if (ProgramParams->MaxActiveTorrents() >
      FUi.PanelCollection->TorrentCollection()->CurrentState().activeCount)
    return true;
  EnterCommand();
  SetTracePoint(kPointSS, QStringLiteral("StartStopPanelEvent_maxActive=true"));
  LeaveCommandWhenRead(TMessageKind::Warning, kStateCaption, ActiveLimitText());
  return false;
}
