// The listening player over SDL's disk audio driver: the block ring, the
// blocking write with all 64 blocks queued, the bounded waits of a stalled
// output (driven by the fake clock), and the bytes that reach the output.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/kernel.h"
#include "sdl_disk_audio.h"
#include "testkit.h"
#include "wave_out.h"

namespace grabon::test {
namespace {

constexpr uint8_t kSilence = 0x80;

// Sound bytes that never equal the output's silence.
std::vector<uint8_t> Sound(size_t bytes, int seed) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    uint8_t v = uint8_t(i * 7 + size_t(seed) * 31 + (i >> 8));
    data[i] = v == kSilence ? 0x7F : v;
  }
  return data;
}

class Player : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = dir_.path() + "/played.raw";
    dvr::testkit::UseSdlDiskAudio(output_);
  }
  void TearDown() override { DvrClockUseFake(FALSE); }

  // Opened for 8-bit audio with the output held, so queued blocks stay.
  static void OpenHeld(WaveOut& player) {
    ASSERT_EQ(player.Open(false), 1);
    ASSERT_EQ(waveOutPause(player.Device()), MMSYSERR_NOERROR);
  }

  // Runs work on a thread while the fake clock moves on in steps, until it
  // returns.
  template <typename Work>
  static void WhileTimePasses(Work&& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done.store(true);
    });
    while (!done.load()) {
      DvrClockAdvance(100);
      Sleep(1);
    }
    worker.join();
  }

  dvr::testkit::TempDir dir_;
  std::string output_;
};

TEST_F(Player, AWriteFillsBlocksOf2000Bytes) {
  WaveOut player;
  ASSERT_NO_FATAL_FAILURE(OpenHeld(player));
  const std::vector<uint8_t> data = Sound(4500, 1);
  ASSERT_EQ(player.Write(data.data(), int(data.size())), 1);
  EXPECT_EQ(player.FreeBlocks(), 61);
  EXPECT_EQ(player.BlockLength(0), 2000u);
  EXPECT_EQ(player.BlockLength(1), 2000u);
  EXPECT_EQ(player.BlockLength(2), 500u);
  EXPECT_EQ(player.Write(nullptr, 10), 0);
  waveOutRestart(player.Device());
  player.Close();
  EXPECT_FALSE(player.IsOpen());
  EXPECT_EQ(player.Write(data.data(), 10), 0);
}

TEST_F(Player, WriteWaitsWhileAll64BlocksAreQueued) {
  DvrClockUseFake(TRUE);
  WaveOut player;
  ASSERT_NO_FATAL_FAILURE(OpenHeld(player));
  const std::vector<uint8_t> data = Sound(63 * 2000, 2);
  ASSERT_EQ(player.Write(data.data(), int(data.size())), 1);
  ASSERT_EQ(player.FreeBlocks(), 1);

  std::atomic<bool> returned{false};
  const std::vector<uint8_t> more = Sound(2000, 3);
  std::thread writer([&] {
    player.Write(more.data(), int(more.size()));
    returned.store(true);
  });
  while (player.FreeBlocks() != 0) Sleep(1);
  // The clock stands still, so only a returned block can end the wait.
  Sleep(20);
  EXPECT_FALSE(returned.load());
  ASSERT_EQ(waveOutRestart(player.Device()), MMSYSERR_NOERROR);
  writer.join();
  EXPECT_TRUE(returned.load());
  player.Close();
}

TEST_F(Player, AStalledOutputIsResetInsteadOfHangingWriteAndClose) {
  DvrClockUseFake(TRUE);
  WaveOut player;
  ASSERT_NO_FATAL_FAILURE(OpenHeld(player));
  const std::vector<uint8_t> data = Sound(64 * 2000, 4);
  WhileTimePasses([&] { EXPECT_EQ(player.Write(data.data(), int(data.size())), 1); });
  EXPECT_EQ(player.FreeBlocks(), 64) << "the reset gave every block back";

  const std::vector<uint8_t> some = Sound(5000, 5);
  ASSERT_EQ(player.Write(some.data(), int(some.size())), 1);
  EXPECT_EQ(player.FreeBlocks(), 61);
  WhileTimePasses([&] { player.Close(); });
  EXPECT_FALSE(player.IsOpen());
}

TEST_F(Player, TheOutputPlaysTheWrittenBytes) {
  std::vector<uint8_t> written;
  {
    WaveOut player;
    EXPECT_FALSE(player.IsOpen());
    player.Close();  // never opened: nothing happens
    ASSERT_EQ(player.Open(false), 1);
    for (int i = 0; i < 5; ++i) {
      const std::vector<uint8_t> part = Sound(size_t(1500 + 977 * i), 10 + i);
      ASSERT_EQ(player.Write(part.data(), int(part.size())), 1);
      written.insert(written.end(), part.begin(), part.end());
    }
    player.Close();  // returns after everything was played
    EXPECT_EQ(player.FreeBlocks(), 64);
  }
  EXPECT_EQ(dvr::testkit::PlayedSound(dvr::testkit::ReadFile(output_), kSilence), written);
}

}  // namespace
}  // namespace grabon::test
