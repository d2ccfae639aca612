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
    if (!aFiles.isEmpty()) {
      QStringList uris;
      for (const QString& f : aFiles) uris << QUrl::fromLocalFile(f).toString(QUrl::FullyEncoded);
      const QStringList args = {QStringLiteral("--session"),
                                QStringLiteral("--dest=org.freedesktop.FileManager1"),
                                QStringLiteral("--type=method_call"),
                                QStringLiteral("/org/freedesktop/FileManager1"),
                                QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                                QStringLiteral("array:string:") + uris.join(QLatin1Char(',')),
                                QStringLiteral("string:")};
      if (QProcess::execute(QStringLiteral("dbus-send"), args) == 0) return;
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
