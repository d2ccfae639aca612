// main() of every Qt-side test program: a temporary HOME, the offscreen platform and a
// QApplication, then GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include "support/TempHome.h"

int main(int argc, char** argv) {
  mttest::InstallTempHome();
  int result = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  mttest::RemoveTempHome();
  return result;
}
