#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTest>

namespace {

// A program that ends while its update check still waits for the server neither crashes
// nor changes its exit code.
TEST(UpdaterExit, ACheckStillRunningAtExitIsStoppedQuietly) {
  QTcpServer mute;  // accepts and never answers
  ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MORVANE_UPDATE_URL", QStringLiteral("http://127.0.0.1:%1").arg(mute.serverPort()));
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(QCoreApplication::applicationDirPath() + "/handover_helper", {"update-exit"});
  ASSERT_TRUE(program.waitForStarted(10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 20000));
  EXPECT_TRUE(mute.hasPendingConnections());  // the check was really waiting
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 7);
  EXPECT_FALSE(program.readAllStandardError().contains("QThread: Destroyed"));
}

}  // namespace
