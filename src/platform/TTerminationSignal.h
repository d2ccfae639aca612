// Requests to end the program from outside it: termination signals and the end of the
// desktop session (TTerminationSignal).
#pragma once

#include <csignal>

#include <QObject>

class QSocketNotifier;

// Requests to end the program that come from outside it: the signals SIGTERM, SIGINT and
// SIGHUP (the system's shutdown, kill, Ctrl+C, the terminal going away) and the end of the
// desktop session (the session manager's commit-data request). Each becomes EndRequested,
// emitted on the thread that made this object, from its event loop: never inside the
// signal handler and never inside the session manager's call.
//
//   TTerminationSignal term;                       // main thread, after the application object
//   connect(&term, &TTerminationSignal::EndRequested, &end, &TProgramEnd::Request);
//   kill -TERM <pid>   ->  EndRequested(Signal, SIGTERM) on the next loop turn
//
// One object at a time; destroying it puts back the handlers that were there before.
class TTerminationSignal : public QObject {
  Q_OBJECT

 public:
  enum class TReason { Signal, SessionEnd };
  Q_ENUM(TReason)

  explicit TTerminationSignal(QObject* aParent = nullptr);
  ~TTerminationSignal() override;

  TTerminationSignal(const TTerminationSignal&) = delete;
  TTerminationSignal& operator=(const TTerminationSignal&) = delete;

  // False when the signal handlers could not be installed (a second object, or no pipe).
  bool Installed() const { return FInstalled; }

  // Queues EndRequested as an outside request would; the session's end comes in here.
  void RequestEnd(TReason aReason, int aSignal = 0);

  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

 signals:
  // aSignal: the signal's number for TReason::Signal, else 0.
  void EndRequested(TTerminationSignal::TReason aReason, int aSignal);

 private:
  void ReadPipe();

  QSocketNotifier* FNotifier = nullptr;
  bool FInstalled = false;
};
