// The process-wide registry: the ordered object lists whose pointers the
// exports hand out as handles, the process-wide settings, the stream
// callbacks and the last error.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Corvak.h"
#include "frame_queue.h"

namespace corvak {

class Saa713xDevice;
class SourceBase;
class CaptureChannel;
struct SubDevice;
class VideoSourceThread;
class AudioSourceThread;
class CallbackThread;
class AssistThread;

// Frame buffer size of a buffer type.
uint32_t FrameBufferSizeOf(int buffer_type);

// A stream callback and its user value, read and replaced as one.
template <typename Function>
class CallbackPair {
 public:
  struct Value {
    Function function = nullptr;
    void* user = nullptr;
  };
  void Set(Value value) {
    std::lock_guard<std::mutex> guard(lock_);
    value_ = value;
  }
  Value Get() {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
  }

 private:
  std::mutex lock_;
  Value value_;
};

struct Registry {
  // Lists: changed only by init, the first successful channel count and
  // uninit, which the caller runs while no other export runs.
  std::vector<BoardInfo*> boards;
  std::vector<Saa713xDevice*> devices;
  std::vector<void*> audio_devices;  // stays empty
  std::vector<SubDevice*> video_sub_devices;
  std::vector<SubDevice*> audio_sub_devices;
  std::vector<SourceBase*> video_sources;
  std::vector<SourceBase*> audio_sources;
  std::vector<CaptureChannel*> channels;
  std::vector<VideoSourceThread*> video_source_threads;
  std::vector<AudioSourceThread*> audio_source_threads;
  std::vector<CallbackThread*> callback_threads;
  std::vector<AssistThread*> assist_threads;
  bool initialised = false;
  // Base of the library's module, kept by the entry point at load.
  void* module_handle = nullptr;

  // Process-wide settings.
  std::atomic<int> buffer_type{2};
  std::atomic<uint32_t> frame_buffer_size{0xD8000};
  std::atomic<int> audio_block_length{8080};
  std::atomic<int> default_standard{2};

  void SetBufferType(int type) {
    buffer_type = type;
    frame_buffer_size = FrameBufferSizeOf(type);
  }

  // Bytes each audio block was given when the audio sources were built (0
  // before): a later block length may not exceed it.
  std::atomic<uint32_t> audio_block_capacity{0};
  // Buffer type 3: the channel that holds the full-size pair, once one asked.
  std::atomic<CaptureChannel*> pair_holder{nullptr};

  FrameQueue video_queue;
  FrameQueue audio_queue;

  CallbackPair<ZrVideoStreamCallback> video_callback;
  CallbackPair<ZrAudioStreamCallback> audio_callback;
};

Registry& TheRegistry();

void SetLastError(int code);
int LastError();

// "corvak.ini" in the library's own folder, and its SDK section.
std::string SettingsPath();
int ReadSetting(const char* key, int default_value);

}  // namespace corvak
