// The sound output: one SDL2 audio device at 8 kHz, 8-bit mono, fed by the
// one audible port. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

namespace ravelo {

class SoundOut {
 public:
  static SoundOut& Instance();

  // Makes `port` the audible one; false when no audio device opens.
  bool Play(int port);
  // Silences every port.
  void Stop();
  // Queues a port's samples when it is the audible one.
  void Queue(int port, const uint8_t* samples, int count);
  bool Audible(int port);
  // Closes the device (at the library's end).
  void Close();

 private:
  SoundOut() = default;
  std::mutex mutex_;
  uint32_t device_ = 0;
  int audible_port_ = -1;
};

}  // namespace ravelo
