// AviFileSlots: the library's own plain AVI writer behind ZRCreateAVIFile,
// ZRWriteFrameToAVIFile and ZRCloseAVIFile, written through the platform's
// AVI file interface. A host hands it a channel's main-stream packets; the
// file carries them as a "WMV3" video stream at the channel's frame rate.
//
// 32 process-wide slots; the AVI handle a host holds is the address of its
// slot, checked against the slot array on every call. Each slot has its own
// lock, so different files are written from different threads at once; a
// further lock serialises creation. Results are the AVI interface's codes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/avifile.h"

namespace encoril {

constexpr int kAviSlotCount = 32;

// What a file's video stream is made from: the channel's picture size and
// frame rate when the file is created, and the first three bytes of format
// data behind the compressor's output header.
struct AviVideoShape {
  int width = 352;
  int height = 288;
  int frame_rate = 25;
  uint8_t format_tail[3] = {0, 0, 0};
};

// Results of ZRWriteFrameToAVIFile besides the interface's codes.
constexpr int kAviBadCall = -1;  // a type other than 0, 1, 5, 6 or a bad argument

class AviFileSlots {
 public:
  static AviFileSlots& Instance();
  // Library exit: files still open are finished and given their names, so
  // what a host wrote is never lost with the process.
  ~AviFileSlots();

  // ZRCreateAVIFile: the slot's address, or null. `wave` is the audio
  // format the file's audio stream gets (all zero: the file takes no audio).
  void* Create(const AviVideoShape& shape, const char* path, const WAVEFORMATEX& wave);
  // ZRWriteFrameToAVIFile: type 0 key frame, 1 other frame, 5 or 6 audio.
  int Write(void* handle, const void* data, int length, int type);
  // ZRCloseAVIFile: 0, or 1 for a handle that is not a slot's.
  int Close(void* handle);

 private:
  enum SlotState { kNeverUsed = 0, kFree = 1, kOpen = 2 };

  struct Slot {
    std::mutex lock;
    PAVIFILE file = nullptr;
    WAVEFORMATEX wave{};
    std::string rename_target;  // the host's path when ".avi" was appended
    DWORD time_scale = 40;      // 1000 / frame rate
    PAVISTREAM audio = nullptr;
    PAVISTREAM video = nullptr;
    LONG frames_written = 0;
    LONG samples_written = 0;
    bool error = false;  // set by the first failed stream operation
    SlotState state = kNeverUsed;
    int number = 0;  // 1-based
  };

  AviFileSlots();
  Slot* SlotOf(void* handle);
  static void CreateVideoStream(Slot& slot, const AviVideoShape& shape);
  static int WriteVideo(Slot& slot, const void* data, int length, bool key);
  static int WriteAudio(Slot& slot, const void* data, int length);
  static void CloseLocked(Slot& slot);

  std::mutex search_lock_;
  Slot slots_[kAviSlotCount];
};

}  // namespace encoril
