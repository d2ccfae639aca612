// What a widget shows of the text it holds, and a named pipe that tells whether anything
// opened it: the tools of the tests that feed outside names to windows.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QKeySequence>
#include <QString>
#include <QTextDocumentFragment>

namespace mttest {

// The text a tool tip shows: rich text read as Qt reads it (without laying it out, so no
// image is loaded here), anything else as it stands.
inline QString ShownToolTip(const QString& aTip) {
  if (!Qt::mightBeRichText(aTip)) return aTip;
  return QTextDocumentFragment::fromHtml(aTip).toPlainText();
}

// The caption a button or check box shows: "&&" is one "&", a lone "&" only underlines the
// next letter.
inline QString ShownButtonText(const QString& aText) {
  QString shown;
  for (qsizetype i = 0; i < aText.size(); ++i) {
    if (aText[i] == QLatin1Char('&') && i + 1 < aText.size()) ++i;
    shown += aText[i];
  }
  return shown;
}

// The Alt shortcut a button text makes; empty when none.
inline QKeySequence ButtonShortcut(const QString& aText) {
  return QKeySequence::mnemonic(aText);
}

// A named pipe with a writer that keeps knocking: opening it for writing without blocking
// fails (ENXIO) while no reader has it open, so a success means that something opened the
// pipe to read it. The knock also frees a reader that waits in open(), so a faulty window
// fails the test instead of hanging it.
class TFifoWatch {
 public:
  explicit TFifoWatch(const QString& aPath) : fPath(aPath.toStdString()) {
    fMade = ::mkfifo(fPath.c_str(), 0600) == 0;
    fThread = std::thread([this] {
      while (!fStop.load()) {
        const int fd = ::open(fPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          fOpened.store(true);
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~TFifoWatch() {
    fStop.store(true);
    fThread.join();
    ::unlink(fPath.c_str());
  }
  TFifoWatch(const TFifoWatch&) = delete;
  TFifoWatch& operator=(const TFifoWatch&) = delete;

  bool Made() const { return fMade; }
  bool Opened() const { return fOpened.load(); }

 private:
  std::string fPath;
  bool fMade = false;
  std::atomic<bool> fStop{false};
  std::atomic<bool> fOpened{false};
  std::thread fThread;
};

}  // namespace mttest
