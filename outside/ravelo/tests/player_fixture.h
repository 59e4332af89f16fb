// What the player's tests share: a record file written through the AVI
// layer, the reference pictures FFmpeg's command line decodes from it, and
// a recorder of the callbacks a port makes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Ravelo.h"
#include "media_probe.h"
#include "platform/clock.h"
#include "record_file.h"
#include "testkit.h"

namespace ravelo::test {

// Waits for a condition that other threads make true; the deadline only
// keeps a broken player from hanging the run.
class Signal {
 public:
  void Notify(const std::function<void()>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    cv_.notify_all();
  }
  bool WaitFor(const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), ready);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

inline std::string MakeRecordFile(const std::string& folder, const dvr::testkit::RecordFileShape& shape,
                                  const std::string& name = "record.avi") {
  const std::string path = folder + "/" + name;
  const std::string error = dvr::testkit::WriteRecordFile(path, shape);
  EXPECT_EQ(error, "");
  return path;
}

// Every picture of the file as FFmpeg decodes it, 24-bit BGR top-down.
inline std::vector<std::string> ReferencePictures(const std::string& path, int width, int height) {
  const std::string raw =
      dvr::testkit::CommandOutput("ffmpeg -v error -c:v mpeg4 -i '" + path + "' -f rawvideo -pix_fmt bgr24 -");
  const size_t bytes = size_t(width) * size_t(height) * 3;
  std::vector<std::string> pictures;
  for (size_t at = 0; at + bytes <= raw.size(); at += bytes) pictures.push_back(raw.substr(at, bytes));
  return pictures;
}

// Mean absolute difference of two equally sized byte pictures.
inline double MeanDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
  return sum / double(a.size());
}

// A 24-bit BMP's pixels as top-down BGR rows without padding; empty when
// the file is not a 24-bit BMP of that size.
inline std::string BmpPixels(const std::string& bmp, int width, int height) {
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 | uint32_t(uint8_t(bmp[at + 2])) << 16 |
           uint32_t(uint8_t(bmp[at + 3])) << 24;
  };
  const size_t row = (size_t(width) * 3 + 3) & ~size_t(3);
  if (bmp.size() != 54 + row * size_t(height) || bmp.compare(0, 2, "BM") != 0 || u32(18) != uint32_t(width) ||
      u32(22) != uint32_t(height) || (u32(28) & 0xFFFF) != 24) {
    return "";
  }
  std::string pixels;
  for (int y = height - 1; y >= 0; --y) pixels.append(bmp, 54 + row * size_t(y), size_t(width) * 3);
  return pixels;
}

// Ports start closed and end closed; the clock is the fake one, so nothing
// plays until a test moves it.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    DvrClockUseFake(TRUE);
    DvrClockSetTicks(1000);
    ASSERT_TRUE(Jx_PlayM4_Init());
  }
  void TearDown() override {
    Jx_PlayM4_Free();
    DvrClockUseFake(FALSE);
  }

  dvr::testkit::TempDir dir_;
};

}  // namespace ravelo::test
