#include "support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QDir>

namespace mttest {

namespace {
std::string gRoot;
int gCounter = 0;

void SetEnv(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}
}  // namespace

void InstallTempHome() {
  if (!gRoot.empty()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "mt-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  if (!made) std::abort();
  gRoot = made;
  const std::string home = gRoot + "/home";
  for (const char* sub : {"/home", "/home/.config", "/home/.local/share", "/home/.cache", "/run", "/tmp"})
    std::filesystem::create_directories(gRoot + sub);
  std::filesystem::permissions(gRoot + "/run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  SetEnv("HOME", home);
  SetEnv("XDG_CONFIG_HOME", home + "/.config");
  SetEnv("XDG_DATA_HOME", home + "/.local/share");
  SetEnv("XDG_CACHE_HOME", home + "/.cache");
  SetEnv("XDG_RUNTIME_DIR", gRoot + "/run");
  SetEnv("TMPDIR", gRoot + "/tmp");
  // The single-instance hand-over is keyed on the user: this program's starts keep apart
  // from those of other tests and from the user's own running program.
  SetEnv("MORVANE_HANDOVER_SCOPE", gRoot);
  // A showcase is there to be looked at: it keeps the platform it was started on.
  const char* showcase = ::getenv("MT_UI_SHOWCASE");
  if (!showcase || std::string(showcase) != "1") SetEnv("QT_QPA_PLATFORM", "offscreen");
  if (!::getenv("RIMEFLOW_LISTEN")) SetEnv("RIMEFLOW_LISTEN", "127.0.0.1:0");
  if (!::getenv("MORVANE_UPDATE_URL")) SetEnv("MORVANE_UPDATE_URL", "http://127.0.0.1:9");
}

void RemoveTempHome() {
  if (gRoot.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(gRoot, ec);
  gRoot.clear();
}

QString TempHome() {
  return QString::fromStdString(gRoot + "/home");
}

QString MakeTempDir(const QString& hint) {
  const QString path = QString::fromStdString(gRoot) + QStringLiteral("/tmp/") + hint + QLatin1Char('-') +
                       QString::number(++gCounter);
  QDir().mkpath(path);
  return path;
}

}  // namespace mttest
