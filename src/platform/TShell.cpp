#include "platform/TShell.h"

#include <atomic>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include "platform/TAsyncProcess.h"

namespace {

// dbus-send gives up on a silent file manager after this long; the process itself is
// killed a little later if it hangs anyway.
constexpr int kReplyTimeoutMs = 5000;
constexpr int kKillAfterMs = 10000;

class TDesktopShell final : public TShell {
 public:
  void OpenPath(const QString& aPath) override {
    if (!aPath.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(aPath));
  }

  void ShowInFileManager(const QString& aFolder, const QStringList& aFiles, TShowDone aDone) override {
    // The freedesktop file-manager interface selects the items; the call goes through
    // dbus-send with a fixed argument list. Without it, the folder is simply opened.
    // dbus-send only reports a missing file manager when it waits for the answer, and it
    // splits its array argument at commas, so a comma inside a name is percent-encoded.
    QStringList uris;
    for (const QString& f : aFiles)
      uris << QUrl::fromLocalFile(f)
                  .toString(QUrl::FullyEncoded)
                  .replace(QLatin1Char(','), QLatin1String("%2C"));
    const QStringList args = {QStringLiteral("--session"),
                              QStringLiteral("--print-reply"),
                              QStringLiteral("--reply-timeout=%1").arg(kReplyTimeoutMs),
                              QStringLiteral("--dest=org.freedesktop.FileManager1"),
                              QStringLiteral("--type=method_call"),
                              QStringLiteral("/org/freedesktop/FileManager1"),
                              QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                              QStringLiteral("array:string:") + uris.join(QLatin1Char(',')),
                              QStringLiteral("string:")};
    const auto finish = [this, aFolder, done = std::move(aDone)](bool aShown) {
      if (!aShown) OpenPath(aFolder);
      if (done) done(aShown ? TShowOutcome::Shown : TShowOutcome::FolderOpened);
    };
    if (aFiles.isEmpty()) {
      // Nothing to select: the folder opens, and the outcome still arrives later.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [finish] { finish(false); }, Qt::QueuedConnection);
      return;
    }
    RunProcessAsync(QStringLiteral("dbus-send"), args, kKillAfterMs, finish);
  }
};

TDesktopShell gDesktop;
std::atomic<TShell*> gShell{&gDesktop};

}  // namespace

TShell& Shell() {
  return *gShell.load(std::memory_order_acquire);
}

void SetShell(TShell* aShell) {
  gShell.store(aShell ? aShell : &gDesktop, std::memory_order_release);
}
