// StreamReader: one thread per running channel that takes packets out of the
// channel's StreamRing and hands each one to the host's stream-read
// callback, so whatever the host does with a packet (network writes, file
// writes) never delays the encoder thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "Encoril.h"
#include "platform/kernel.h"
#include "stream_ring.h"

namespace encoril {

// Discarding a ring whose host has fallen this far behind.
constexpr int kReaderBacklogLimit = 0x30000;

// What the reader sees of its channel: the ring, the channel's callback slot
// and started flag (in the channel's config), and a way to ask the encoder
// for key frames after the reader had to throw packets away.
struct ReaderBinding {
  StreamRing* ring = nullptr;
  int channel = 0;
  std::atomic<StreamReadCallback>* callback = nullptr;
  std::atomic<int>* started = nullptr;
  std::function<void()> request_key_frames;
};

class StreamReader {
 public:
  StreamReader() = default;
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Binds the channel, resets its ring and starts the thread unless it runs.
  // False when the thread could not be made.
  bool Start(const ReaderBinding& binding);
  // Sets the stop flag and joins the thread (no time limit).
  void Stop();
  bool running() const { return !stopped_.load(); }

  // Notify window and message of ZRRegisterMessageNotifyHandle: kept, only
  // tested for presence; nothing is ever posted.
  void SetNotify(HWND window, UINT message) {
    notify_window_ = window;
    notify_message_ = message;
  }
  bool has_notify() const { return notify_window_ != nullptr; }

  // Figures for tests and benchmarks.
  int64_t delivered_packets() const { return delivered_.load(); }
  int64_t ring_resets() const { return resets_.load(); }

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Run();
  // One packet (or one pause). Returns false when the stop flag was seen.
  bool Round();
  bool WaitFor(int bytes);
  void ResetRing();
  void Deliver(int channel, int offset, int length, uint32_t type);

  ReaderBinding binding_;
  std::atomic<bool> stopped_{true};
  HANDLE thread_ = nullptr;
  HWND notify_window_ = nullptr;
  UINT notify_message_ = 0;
  // A reader serves one channel's ring, so one flag: set by every ring reset,
  // cleared by the next main key frame, frames in between are dropped.
  bool waiting_for_key_ = false;
  int64_t forwarded_bytes_ = 0;  // payload bytes handed to the host since the start; never read
  std::vector<uint8_t> copy_;    // wrapped packets are copied here
  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> resets_{0};
};

}  // namespace encoril
