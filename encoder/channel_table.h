// ChannelTable: the process-wide table of 32 encoder channels behind the
// library's exports. A channel handle is the address of the channel's
// ChannelHandle record; it stays valid until the library unloads, and a
// handle of a closed channel fails every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Encoril.h"
#include "channel_encoder.h"
#include "platform/kernel.h"
#include "stream_reader.h"

namespace encoril {

constexpr int kChannelCount = 32;

// The record a handle points at. All per-channel look-ups use `channel_again`.
struct ChannelHandle {
  int32_t in_use = 0;  // 1 while the channel is open
  int32_t channel = -1;
  int32_t stream_index = -1;  // 0 for an open channel
  int32_t channel_again = -1;
};

// Per channel settings and state, kept across opens.
struct ChannelConfig {
  int32_t opened = 0;
  int32_t reserved1[4] = {0, 0, 0, 0};
  int32_t stream_tag = -1;
  std::atomic<int> started{0};  // 1 while capture runs; the reader watches it
  int32_t reserved2 = 1;
  int32_t reserved3[2] = {0, 0};
  std::atomic<StreamReadCallback> callback{nullptr};
  ChannelEncoder* encoder = nullptr;  // owned
  int32_t width = 352;
  int32_t height = 288;
  int32_t frame_rate = 25;
  int32_t bitrate_mode = 1;
  int32_t quantiser = 5;
  int32_t bitrate_kbps = 384;
  int32_t key_interval = 25;

  MainStreamSettings main_settings() const {
    return MainStreamSettings{frame_rate, bitrate_mode, quantiser, bitrate_kbps, key_interval};
  }
};

class ChannelTable {
 public:
  ChannelTable();
  // Library exit: closes every open channel and frees every encoder.
  ~ChannelTable();

  static ChannelTable& Instance();

  // ZRChannelOpen: the handle, or null.
  ChannelHandle* Open(int channel_id);
  // ZRChannelClose: 0, or 1 for a handle that is not an open channel's.
  int Close(const void* handle);
  // ZRStartVideoCaptureEx / ZRStopVideoCapture results.
  int StartCapture(const void* handle, int codec, int total_channels);
  int StopCapture(const void* handle);

  // The channel (0..31) of an open handle of this table, or -1.
  int ChannelOf(const void* handle) const;

  ChannelConfig& config(int channel) { return configs_[channel]; }
  StreamReader& reader(int channel) { return readers_[channel]; }
  std::mutex& channel_lock(int channel) { return locks_[channel]; }

  bool AnyCallback() const;
  bool AnyNotify() const;
  void SetNotifyAll(HWND window, UINT message);

  int board_type() const { return board_type_.load(); }
  int subtype() const { return subtype_.load(); }

 private:
  int StopCaptureLocked(int channel);

  std::atomic<int> board_type_{0};
  std::atomic<int> subtype_{0};
  ChannelHandle handles_[kChannelCount];
  ChannelConfig configs_[kChannelCount];
  std::mutex locks_[kChannelCount];
  // Serialises open, close, start and stop of one channel. Never held by
  // the reader or encoder threads, so a host callback can not deadlock on it.
  std::mutex control_[kChannelCount];
  StreamReader readers_[kChannelCount];
};

// An open channel, looked up from a handle, with its channel lock held for
// the life of the object; false when the handle is not an open channel's.
class OpenChannel {
 public:
  explicit OpenChannel(const void* handle);
  ~OpenChannel();
  OpenChannel(const OpenChannel&) = delete;
  OpenChannel& operator=(const OpenChannel&) = delete;

  explicit operator bool() const { return channel_ >= 0; }
  int channel() const { return channel_; }
  ChannelConfig& config() const { return ChannelTable::Instance().config(channel_); }
  ChannelEncoder* encoder() const { return config().encoder; }

 private:
  int channel_ = -1;
  std::unique_lock<std::mutex> lock_;  // the channel lock, held while channel_ >= 0
};

}  // namespace encoril
