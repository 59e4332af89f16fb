// The fixture of the server tests that talk to one running server: started
// on a free port with the host-callback recorders registered before each
// test, stopped after it.
#pragma once

#include <gtest/gtest.h>

#include "stream_server_harness.h"

namespace castrel::test {

class RunningServerTest : public ::testing::Test {
 protected:
  explicit RunningServerTest(int channels) : channels_(channels) {}
  void SetUp() override {
    port_ = StartServer(channels_);
    ASSERT_NE(port_, 0);
    RegisterRecorders();
  }
  void TearDown() override { MP4_ServerStop(); }

  uint16_t port_ = 0;

 private:
  const int channels_;
};

}  // namespace castrel::test
