#pragma once

// A main window over a chosen engine table in the temporary HOME, with the program's core
// started before it (app/TProgramCore): the data modules, a scripted prompt, fake tray, shell
// and power-off, and helpers to wait for what the user would see.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPoint>
#include <QTest>

#include "app/TProgramCore.h"
#include "components/nFMX_Trayicon.h"
#include "support/ChildNamed.h"
#include "support/CollectionFixture.h"
#include "support/QuietTray.h"
#include "support/TFakePowerOff.h"
#include "support/TFakeShell.h"
#include "torrent/UProgramData.h"
#include "torrent/UProgramParams.h"
#include "torrent/UTorrentData.h"
#include "ui/UPanelCollection.h"
#include "ui/UShutDown.h"
#include "ui/fm_UMain.h"

namespace mttest {

// The global data modules, the prompt and the fakes for one test; the window is made by
// Open() over the table that MakeTable gives.
struct MainWindowFixture : ::testing::Test {
  ScriptedPrompt prompt;
  TFakeShell shell;
  TFakePowerOff powerOff;
  // The list the window shows, owned here as the program owns it: made with the window
  // (MakeWindow), freed after it.
  std::unique_ptr<TTorrentListModel> model;
  std::unique_ptr<TFMain> window;
  std::vector<int> exits;
  TFMain::TDeps savedDeps;
  TProgramCore::TDeps savedCoreDeps;

  void SetUp() override {
    QDir(DataFolder()).removeRecursively();
    QDir().mkpath(DataFolder());
    ProgramData = new TProgramData();
    TorrentData = new TTorrentData();
    ASSERT_TRUE(TorrentData->ConnectToBase(DatabasePath()));
    ASSERT_TRUE(ProgramData->ConnectToBase(DataFolder() + QStringLiteral("/MainCfg.vxdb")));
    SetPrompt(&prompt);
    SetShell(&shell);
    SetPowerOff(&powerOff);
    savedDeps = TFMain::Deps();
    savedCoreDeps = TProgramCore::Deps();
    TFMain::Deps().MakeTrayBackend = [] { return std::make_unique<TQuietTray>(); };
    TProgramCore::Deps().Terminate = [this](int aCode) { exits.push_back(aCode); };
    // The real engine, but an end of the collection never ends the test's process.
    TProgramCore::Deps().MakeCollection = [this] {
      return std::make_unique<TTorrentCollection>(*TorrentData, RimeflowLibrary(),
                                                  [this](int aCode) { exits.push_back(aCode); });
    };
  }

  void TearDown() override {
    CloseWindow();
    TFMain::Deps() = savedDeps;
    TProgramCore::Deps() = savedCoreDeps;
    SetPowerOff(nullptr);
    SetShell(nullptr);
    SetPrompt(nullptr);
    delete TorrentData;
    TorrentData = nullptr;
    delete ProgramData;
    ProgramData = nullptr;
  }

  // Makes and shows the window over aTable, waits for the restored list and for the
  // loading overlay to go.
  void Open(const TRimeflowTable& aTable) {
    TProgramCore::Deps().MakeCollection = [this, &aTable] {
      return std::make_unique<TTorrentCollection>(*TorrentData, aTable,
                                                  [this](int aCode) { exits.push_back(aCode); });
    };
    MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->RestoreDone(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return Named<QWidget>("pnl_Loading")->isHidden(); }, 20000));
  }

  // The window's widget, action, menu or timer of that name; the test fails when there is
  // none or more than one.
  template <typename T>
  T* Named(const char* aName) {
    return ChildNamed<T>(*window, QString::fromLatin1(aName));
  }

  // A new window over a new list, with the core started as the program starts it (the one
  // before is closed first).
  void MakeWindow() {
    CloseWindow();
    TProgramCore core;
    if (!core.Start()) throw std::runtime_error("the core's start ended the program");
    model = std::make_unique<TTorrentListModel>();
    window = std::make_unique<TFMain>(*model, core.Restore(*model));
  }

  void CloseWindow() {
    if (window) {
      window->close();
      window.reset();
    }
    model.reset();
  }

  TPanelCollection& List() {
    TPanelCollection* list = window->PanelList();
    if (!list) throw std::logic_error("the window has no panel list yet");
    return *list;
  }

  // Waits for one more complete refresh than has happened so far.
  bool NextRefresh() {
    if (!QTest::qWaitFor([this] { return !List().Model().Refreshing(); }, 10000)) return false;
    if (!QTest::qWaitFor([this] { return List().Model().Refreshing(); }, 10000)) return false;
    return QTest::qWaitFor([this] { return !List().Model().Refreshing(); }, 10000);
  }

  TTorrentPanel* PanelNamed(const QString& aName) {
    for (TTorrentPanel* p : List().PanelsOnScreen())
      if (p->TorrentTracker() && p->TorrentTracker()->Name() == aName) return p;
    return nullptr;
  }
};

}  // namespace mttest
