/*
 * Answers the core's prompts with the program's dialogs from any thread, tracing each message
 * first. A Show call runs its dialog on the main thread and blocks the caller until the answer. An
 * Open call hands its dialog to the main thread and returns at once.
 */
#include "ui/TDialogPrompt.h"

#include <QCoreApplication>
#include <QThread>

#include "common/u_wmadExcept.h"
#include "ui/dlg_TorrExt1Message.h"
#include "ui/dlg_TorrMessage.h"

namespace {

// Dialogs live on the main thread: a question from another thread (the restore of the
// stored torrents, a refresh) waits there for the answer.
// Every message shown goes into the trace: a report of trouble then says what the user read.
void TraceMessage(const QString& aText) {
  // When wTrace is null nothing is traced. The text is copied before replace because replace
  // changes its own string. Each "\r\n" becomes " / ", so a message of several lines stays on one
  // trace line.
  if (wTrace)
    wTrace->SetPt(QStringLiteral("wLVL_Msg"),
                  QString(aText).replace(QStringLiteral("\r\n"), QStringLiteral(" / ")), true);
}

// The same without waiting: run at once on the main thread, handed to it from elsewhere.
template <typename TFunc>
void SoonOnMainThread(TFunc aFunc) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object there is no main event loop to hand the call to, so it runs on
  // the calling thread.
  if (!app || QThread::currentThread() == app->thread()) {
    aFunc();
    return;
  }
  // The queued call takes aFunc by move and runs it once the main thread's event loop reaches it.
  // The caller does not wait, so aFunc must own copies of what it uses, not references.
  QMetaObject::invokeMethod(app, std::move(aFunc), Qt::QueuedConnection);
}

template <typename TResult, typename TFunc>
TResult OnMainThread(TFunc aFunc) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return aFunc();
  // TResult must be default-constructible. BlockingQueuedConnection holds this thread until the
  // main thread has run the lambda, which is why result and aFunc may be captured by reference.
  // The main thread's event loop must be running for the call to return.
  TResult result{};
  QMetaObject::invokeMethod(
      app, [&result, &aFunc] { result = aFunc(); }, Qt::BlockingQueuedConnection);
  return result;
}

}  // namespace

bool TDialogPrompt::ShowTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) {
  TraceMessage(aMess);
  // The lambda captures the arguments by reference; this is sound only because OnMainThread waits
  // for it.
  return OnMainThread<bool>([&] { return ::ShowTorrMessage(aKind, aCaption, aMess); });
}

bool TDialogPrompt::ShowTorrRetryMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) {
  TraceMessage(aMess);
  return OnMainThread<bool>([&] { return ::ShowTorrRetryMessage(aKind, aCaption, aMess); });
}

bool TDialogPrompt::ShowTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess) {
  TraceMessage(aMess);
  return OnMainThread<bool>([&] { return ::ShowTorrYesNoMessage(aKind, aCaption, aMess); });
}

int TDialogPrompt::ShowTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                                       const QString& aBtn2, const QString& aBtn3) {
  TraceMessage(aMess);
  return OnMainThread<int>([&] { return ::ShowTorrExt1Message(aCaption, aMess, aBtn1, aBtn2, aBtn3); });
}

void TDialogPrompt::OpenTorrMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                                    std::function<void(bool)> aDone) {
  TraceMessage(aMess);
  // Captured by value, with aDone moved in: the dialog may open after this call has returned and
  // its arguments are gone.
  SoonOnMainThread(
      [=, done = std::move(aDone)]() mutable { ::OpenTorrMessage(aKind, aCaption, aMess, std::move(done)); });
}

void TDialogPrompt::OpenTorrYesNoMessage(TMessageKind aKind, const QString& aCaption, const QString& aMess,
                                         std::function<void(bool)> aDone) {
  TraceMessage(aMess);
  SoonOnMainThread([=, done = std::move(aDone)]() mutable {
    ::OpenTorrYesNoMessage(aKind, aCaption, aMess, std::move(done));
  });
}

void TDialogPrompt::OpenTorrExt1Message(const QString& aCaption, const QString& aMess, const QString& aBtn1,
                                        const QString& aBtn2, const QString& aBtn3,
                                        std::function<void(int)> aDone) {
  TraceMessage(aMess);
  SoonOnMainThread([=, done = std::move(aDone)]() mutable {
    ::OpenTorrExt1Message(aCaption, aMess, aBtn1, aBtn2, aBtn3, std::move(done));
  });
}
