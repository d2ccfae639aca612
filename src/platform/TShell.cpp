#include "platform/TShell.h"

#include <atomic>

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {

class TDesktopShell final : public TShell {
 public:
  void OpenPath(const QString& aPath) override {
    if (!aPath.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(aPath));
  }

  void ShowInFileManager(const QString& aFolder, const QStringList& aFiles) override {
    // The freedesktop file-manager interface selects the items; the call goes through
    // dbus-send with a fixed argument list. Without it, the folder is simply opened.
    // dbus-send only reports a missing file manager when it waits for the answer, and it
    // splits its array argument at commas, so a comma inside a name is percent-encoded.
    if (!aFiles.isEmpty()) {
      QStringList uris;
      for (const QString& f : aFiles)
        uris << QUrl::fromLocalFile(f)
                    .toString(QUrl::FullyEncoded)
                    .replace(QLatin1Char(','), QLatin1String("%2C"));
      const QStringList args = {QStringLiteral("--session"),
                                QStringLiteral("--print-reply"),
                                QStringLiteral("--reply-timeout=5000"),
                                QStringLiteral("--dest=org.freedesktop.FileManager1"),
                                QStringLiteral("--type=method_call"),
                                QStringLiteral("/org/freedesktop/FileManager1"),
                                QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                                QStringLiteral("array:string:") + uris.join(QLatin1Char(',')),
                                QStringLiteral("string:")};
      QProcess send;
      send.setStandardOutputFile(QProcess::nullDevice());
      send.setStandardErrorFile(QProcess::nullDevice());
      send.start(QStringLiteral("dbus-send"), args);
      if (send.waitForFinished(10000) && send.exitStatus() == QProcess::NormalExit && send.exitCode() == 0)
        return;
      send.kill();
      send.waitForFinished(1000);
    }
    OpenPath(aFolder);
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
