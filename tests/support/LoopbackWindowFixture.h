#pragma once

#include <cstdlib>
#include <string>

#include "support/MainWindowFixture.h"
#include "support/Seeder.h"
#include "torrent/URimeflow.h"

namespace mttest {

// The main window over the real engine, which listens on a free 127.0.0.1 port where a
// loopback seeder can find it; the listen address goes back to "127.0.0.1:0" afterwards.
struct LoopbackWindowFixture : MainWindowFixture {
  int port = 0;
  void SetUp() override {
    port = mtengine::FreeLoopbackPort();
    ::setenv("RIMEFLOW_LISTEN", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    MainWindowFixture::SetUp();
    ASSERT_TRUE(RimeflowLoadError().isEmpty()) << RimeflowLoadError().toStdString();
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);
  }
};

}  // namespace mttest
