// The tool-bar commands, the panels' delete and start/stop events, the bounded wait for a
// running refresh and the window's busy guard.
#include <chrono>
#include <thread>

#include <QAction>
#include <QCoreApplication>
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
constexpr int kWaitStepMs = 50;

}  // namespace

void TFMain::SetupCommands() {
  // "Запустить все" and "Остановить все" stand ready whenever "Удалить все" does: while the
  // list holds panels.
  connect(aDeleteAll, &QAction::changed, this, [this] {
    aStartAll->setEnabled(aDeleteAll->isEnabled());
    aStopAll->setEnabled(aDeleteAll->isEnabled());
  });
  aAddTorrentUpdate();
}

bool TFMain::EnterCommand() {
  if (FCommandDepth > 0) return false;
  ++FCommandDepth;
  return true;
}

void TFMain::LeaveCommand() {
  if (FCommandDepth > 0) --FCommandDepth;
  if (FCommandDepth > 0 || FIdleWork.empty()) return;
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

void TFMain::WaitInnerRefresh(int aLimitMs) {
  if (!PanelCollection) return;
  int waited = 0;
  while (PanelCollection && PanelCollection->InnerRefreshDataFlag() && waited < aLimitMs) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    waited += kWaitStepMs;
  }
}

TTorrentPanel* TFMain::FindParentTorrentPanel(QWidget* aControl) {
  if (!aControl) return nullptr;
  for (QWidget* w = aControl->parentWidget(); w; w = w->parentWidget())
    if (auto* panel = qobject_cast<TTorrentPanel*>(w)) return panel;
  return nullptr;
}

void TFMain::aStartAllExecute() {
  TCommandScope scope(*this);
  // The settings go with the window's close.
  if (!scope.Taken() || !PanelCollection || !PanelCollection->TorrentCollection() || !ProgramParams) return;
  SetTracePoint(kPointPn, QStringLiteral("b_StartAll"));
  const TTorCollectState counts = PanelCollection->TorrentCollection()->CurrentState();
  if (ProgramParams->MaxActiveTorrents() > counts.activeCount + counts.PauseCount) {
    PanelCollection->ResumeAll();
    return;
  }
  SetTracePoint(kPointSS, QStringLiteral("aStartAllExecute_maxActive=true"));
  Prompt().ShowTorrMessage(TMessageKind::Warning, kStateCaption, ActiveLimitAllText());
}

void TFMain::aStopAllExecute() {
  TCommandScope scope(*this);
  if (!scope.Taken() || !PanelCollection) return;
  SetTracePoint(kPointPn, QStringLiteral("b_StopAll"));
  PanelCollection->PauseAll();
}

void TFMain::aDeleteAllExecute() {
  TCommandScope scope(*this);
  if (!scope.Taken() || !PanelCollection) return;
  SetTracePoint(kPointPn, QStringLiteral("b_DeleteAll"));
  const std::optional<TTorrentDeleteMode> mode = AskDeleteAll();
  if (!mode) return;
  // The window may be on its way out by now.
  if (!PanelCollection) return;

  SetTracePoint(kPointPn, QStringLiteral("b_DeleteAll_BB"));
  bool deleted = false;
  {
    // However the deletion ends, the overlay goes and the refresh runs again.
    struct TRestore {
      TFMain* w;
      ~TRestore() {
        w->Wait->SetwText(kWaitDefault);
        w->Wait->hide();
        w->TimerRefresher->start();
      }
    } restore{this};
    TimerRefresher->stop();
    Wait->SetwText(kDeletingAll);
    Wait->show();
    Wait->raise();
    QCoreApplication::processEvents();
    WaitInnerRefresh(kRefreshWaitMs);
    deleted = PanelCollection && PanelCollection->DeleteAll(*mode);
  }
  if (!deleted) Prompt().ShowTorrMessage(TMessageKind::Warning, QString(), kDeleteAllFailed);
  aDeleteAll->setEnabled(PanelCollection && PanelCollection->PanelsCount() > 0);
}

void TFMain::PanelDeleteAsked(TTorrentTrackerPtr aTorrent, const QString& aName) {
  // Refused while another command runs: the torrent stays.
  TCommandScope scope(*this);
  if (!scope.Taken()) return;
  const std::optional<TTorrentDeleteMode> mode = AskDeleteOne(aName);
  // The window may be on its way out by now.
  if (!mode || !PanelCollection) return;
  {
    // However the deletion ends, the overlay goes and the refresh runs again.
    struct TRestore {
      TFMain* w;
      ~TRestore() {
        w->TimerRefresher->start();
        w->Wait->SetwText(kWaitDefault);
        w->Wait->hide();
      }
    } restore{this};
    TimerRefresher->stop();
    Wait->SetwText(kDeletingOne);
    Wait->show();
    Wait->raise();
    QCoreApplication::processEvents();
    WaitInnerRefresh(kRefreshWaitMs);
    if (PanelCollection) PanelCollection->DeleteTorrent(aTorrent, *mode);
  }
  QCoreApplication::processEvents();
}

void TFMain::StartStopPanelEvent(QObject*, TTorrentPanel*, int aStopSign, bool& aBreakFlag) {
  if (CommandBusy()) {
    aBreakFlag = true;
    return;
  }
  if (aStopSign != 1 || !PanelCollection || !PanelCollection->TorrentCollection() || !ProgramParams) return;
  if (ProgramParams->MaxActiveTorrents() > PanelCollection->TorrentCollection()->CurrentState().activeCount)
    return;
  TCommandScope scope(*this);
  SetTracePoint(kPointSS, QStringLiteral("StartStopPanelEvent_maxActive=true"));
  Prompt().ShowTorrMessage(TMessageKind::Warning, kStateCaption, ActiveLimitText());
  aBreakFlag = true;
}
