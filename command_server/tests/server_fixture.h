// A started server over a temporary program folder (drive C of the store),
// with the host callbacks recorded.
#pragma once

#include <gtest/gtest.h>

#include "file_client.h"
#include "platform/clock.h"
#include "testkit.h"

namespace ostrel::test {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallHostCallbacks();
    port_ = dvr::testkit::StartOnFreePort([](int port) { return ZR_TCPServerStart(port) == 1; });
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    ZR_TCPServerStop();
    DvrClockUseFake(FALSE);
  }
  std::string HomeFile(const std::string& name) const { return home_.File(name); }

  dvr::testkit::TempHome home_;
  int port_ = 0;
};

}  // namespace ostrel::test
