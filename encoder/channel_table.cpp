// ChannelTable: channel open and close, capture start and stop.

#include "channel_table.h"

#include "capture_library.h"

namespace encoril {

namespace {
constexpr int kBoardTypeGlimmet = 7;

// The table is built when the library loads; being the first of the
// library's objects made, it is the last one gone at unload, so the channels
// it closes then still find everything they use.
[[maybe_unused]] ChannelTable& g_table_at_load = ChannelTable::Instance();
}

ChannelTable& ChannelTable::Instance() {
  // Made at library load, closed at unload (the application object's life).
  static ChannelTable table;
  return table;
}

ChannelTable::ChannelTable() = default;

ChannelTable::~ChannelTable() {
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (handles_[ch].in_use == 1) Close(&handles_[ch]);
  }
  for (int ch = 0; ch < kChannelCount; ++ch) {
    readers_[ch].Stop();
    delete configs_[ch].encoder;
    configs_[ch].encoder = nullptr;
    configs_[ch].opened = 0;
  }
}

int ChannelTable::ChannelOf(const void* handle) const {
  const auto* begin = reinterpret_cast<const uint8_t*>(&handles_[0]);
  const auto* p = static_cast<const uint8_t*>(handle);
  if (p < begin || p >= begin + sizeof(handles_)) return -1;
  const size_t offset = size_t(p - begin);
  if (offset % sizeof(ChannelHandle) != 0) return -1;
  const ChannelHandle& h = handles_[offset / sizeof(ChannelHandle)];
  if (h.in_use != 1 || h.channel_again < 0 || h.channel_again >= kChannelCount) return -1;
  return h.channel_again;
}

ChannelHandle* ChannelTable::Open(int id) {
  const int board = id / 1000;
  board_type_.store(board);
  const CaptureLibrary* library = CaptureLibraryForBoard(board);
  if (library == nullptr) return nullptr;
  const int subtype = (id % 1000) / 100;
  const int channel = id % 100;
  subtype_.store(subtype);
  if (channel < 0 || channel >= kChannelCount) return nullptr;

  std::lock_guard<std::mutex> control(control_[channel]);
  ChannelHandle& handle = handles_[channel];
  ChannelConfig& config = configs_[channel];
  if (handle.in_use != 0 || config.opened != 0) return nullptr;

  {
    std::lock_guard<std::mutex> guard(locks_[channel]);
    delete config.encoder;
    config.encoder = new ChannelEncoder;
  }
  const int total = QueryTotalChannels(*library);
  if (total <= 0) return nullptr;  // the encoder waits in the slot for the next open

  ChannelEncoder* encoder = config.encoder;
  encoder->SetSize(config.width, config.height, total);
  encoder->SetSubtype(subtype);
  if (!encoder->Allocate(channel)) {
    std::lock_guard<std::mutex> guard(locks_[channel]);
    config.opened = 0;
    delete config.encoder;
    config.encoder = nullptr;
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(locks_[channel]);
  config.opened = 1;
  handle.channel = channel;
  handle.stream_index = 0;
  handle.channel_again = channel;
  handle.in_use = 1;
  return &handle;
}

int ChannelTable::Close(const void* h) {
  const int channel = ChannelOf(h);
  if (channel < 0) return 1;
  std::lock_guard<std::mutex> control(control_[channel]);
  if (ChannelOf(h) != channel) return 1;
  ChannelConfig& config = configs_[channel];
  if (config.encoder) config.encoder->motion().Enable(false);
  StopCaptureLocked(channel);
  std::lock_guard<std::mutex> guard(locks_[channel]);
  // Under the channel lock: a concurrent frame input never meets a freed
  // encoder, and every later call on this handle fails its check.
  delete config.encoder;
  config.encoder = nullptr;
  ChannelHandle& handle = handles_[channel];
  handle.in_use = 0;
  handle.channel = handle.stream_index = handle.channel_again = -1;
  config.opened = 0;
  return 0;
}

int ChannelTable::StartCapture(const void* h, int codec, int total) {
  if (board_type_.load() == kBoardTypeGlimmet) {
    const int glimmet_total = QueryTotalChannels(*CaptureLibraryForBoard(kBoardTypeGlimmet));
    if (glimmet_total > 0) total = glimmet_total;
  }
  const int channel = ChannelOf(h);
  if (channel < 0) return 1;
  std::lock_guard<std::mutex> control(control_[channel]);
  ChannelConfig& config = configs_[channel];
  if (ChannelOf(h) != channel || config.started.load() != 0) return 1;
  ChannelEncoder* encoder = config.encoder;
  if (encoder != nullptr) {
    ReaderBinding binding;
    binding.ring = &encoder->ring();
    binding.channel = channel;
    binding.callback = &config.callback;
    binding.started = &config.started;
    binding.request_key_frames = [encoder] {
      encoder->RequestKeyFrame();
      encoder->RequestSubKeyFrame();
    };
    if (!readers_[channel].Start(binding)) return 1;
    encoder->SetSettings(config.main_settings());
    encoder->SetSize(config.width, config.height, total);
    // Set before the thread runs, so the reader never takes the first
    // packets for leftovers of a stopped channel.
    config.started.store(1);
    if (!encoder->Start(codec)) {
      config.started.store(0);
      readers_[channel].Stop();
      return 1;
    }
    return 0;
  }
  config.started.store(1);
  return 0;
}

int ChannelTable::StopCaptureLocked(int channel) {
  ChannelConfig& config = configs_[channel];
  if (config.started.load() == 0) return 1;
  // Neither join happens under the channel lock: the reader may be inside a
  // host callback that calls back into this library.
  if (config.encoder) config.encoder->Stop();
  readers_[channel].Stop();
  config.started.store(0);
  return 0;
}

int ChannelTable::StopCapture(const void* h) {
  const int channel = ChannelOf(h);
  if (channel < 0) return 1;
  std::lock_guard<std::mutex> control(control_[channel]);
  if (ChannelOf(h) != channel) return 1;
  return StopCaptureLocked(channel);
}

bool ChannelTable::AnyCallback() const {
  for (const ChannelConfig& c : configs_) {
    if (c.callback.load() != nullptr) return true;
  }
  return false;
}

bool ChannelTable::AnyNotify() const {
  for (const StreamReader& r : readers_) {
    if (r.has_notify()) return true;
  }
  return false;
}

void ChannelTable::SetNotifyAll(HWND window, UINT message) {
  for (StreamReader& r : readers_) r.SetNotify(window, message);
}

OpenChannel::OpenChannel(const void* handle) {
  ChannelTable& table = ChannelTable::Instance();
  const int channel = table.ChannelOf(handle);
  if (channel < 0) return;
  std::unique_lock<std::mutex> lock(table.channel_lock(channel));
  // Checked again under the lock: a close may have run in between.
  if (table.ChannelOf(handle) != channel) return;
  lock_ = std::move(lock);
  channel_ = channel;
}

OpenChannel::~OpenChannel() = default;

}  // namespace encoril
