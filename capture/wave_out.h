// The listening player: one channel's board audio to the system's sound
// output, queued in 64 fixed blocks of 2000 bytes reused in ring order, with
// a count of the blocks the output has given back. Write runs on the board's
// callback thread and blocks while all 64 blocks are queued; the output's
// done notifications arrive on its audio thread. Both waits of the player
// are bounded, so a stalled output is reset instead of hanging the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/waveout.h"

namespace grabon {

class WaveOut {
 public:
  static constexpr int kBlocks = 64;
  static constexpr int kBlockBytes = 2000;
  // Longest wait of Write for a block to come back (four blocks of 8-bit
  // audio), and the margin Close gives the output beyond playing time.
  static constexpr DWORD kWriteWaitMs = 1000;
  static constexpr DWORD kCloseMarginMs = 1000;

  WaveOut() = default;
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;
  ~WaveOut() { Close(); }

  // 1 opened, 0 failed; sixteen_bit chooses 16-bit samples over 8-bit, both
  // mono at 8000 samples a second.
  int Open(bool sixteen_bit);
  // 1 queued, 0 when not open or without data.
  int Write(const uint8_t* data, int length);
  // Returns once every queued block was played (or the bounded wait ended
  // with a reset); nothing on a closed player.
  void Close();
  bool IsOpen() const { return open_.load(); }

  int FreeBlocks() const { return free_blocks_.load(); }
  // Length queued in block i last; the output itself, for tests that hold it.
  DWORD BlockLength(int i) const { return headers_.at(size_t(i)).dwBufferLength; }
  HWAVEOUT Device() const { return device_; }

 private:
  static void CALLBACK DeviceCallback(HWAVEOUT device, UINT msg, DWORD_PTR instance, DWORD_PTR param1,
                                      DWORD_PTR param2);
  void WaitForFreeBlock(DWORD since);
  void CloseDevice();  // under write_lock_

  HWAVEOUT device_ = nullptr;
  DWORD bytes_per_second_ = 8000;
  std::mutex lock_;  // changes of the free-block count
  std::atomic<int> free_blocks_{kBlocks};
  std::vector<WAVEHDR> headers_;
  std::vector<char> data_;
  int current_ = 0;
  // Held by Write for its whole run, so Open and Close never change the
  // ring under a writer; Close clears open_ first, which ends a writer's loop.
  std::mutex write_lock_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> open_{false};
};

}  // namespace grabon
