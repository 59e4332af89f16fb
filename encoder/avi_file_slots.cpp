// AviFileSlots: create, write and close of the library's own AVI files.

#include "avi_file_slots.h"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace encoril {
namespace {

constexpr DWORD kWmv3 = mmioFOURCC('W', 'M', 'V', '3');
constexpr int kBitCount = 16;
// The working path, ".avi" included, fits a 260-byte buffer.
constexpr size_t kPathRoom = 260;
constexpr size_t kMaxHostPath = 255;
constexpr char kAviEnding[] = ".avi";

// The 44-byte video format: a bitmap header whose size field counts the
// four bytes behind it.
#pragma pack(push, 1)
struct VideoFormat {
  BITMAPINFOHEADER bitmap;
  uint8_t tail[4];
};
#pragma pack(pop)
static_assert(sizeof(VideoFormat) == 44);

// From the last ".", without regard to case; no "." is no ending.
bool EndsInAvi(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && strcasecmp(path.c_str() + dot, kAviEnding) == 0;
}

// Gives the written file the host's name, never over an existing file: an
// earlier recording under that name survives, and this one keeps its
// working name.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a hard link fails on an
  // existing name just the same.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

AviFileSlots& AviFileSlots::Instance() {
  static AviFileSlots slots;
  return slots;
}

AviFileSlots::AviFileSlots() = default;

AviFileSlots::~AviFileSlots() {
  for (Slot& slot : slots_) {
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.state == kOpen) CloseLocked(slot);
  }
}

AviFileSlots::Slot* AviFileSlots::SlotOf(void* handle) {
  const auto* begin = reinterpret_cast<const uint8_t*>(&slots_[0]);
  const auto* p = static_cast<const uint8_t*>(handle);
  if (p < begin || p >= begin + sizeof(slots_)) return nullptr;
  const size_t offset = size_t(p - begin);
  if (offset % sizeof(Slot) != 0) return nullptr;
  return &slots_[offset / sizeof(Slot)];
}

void* AviFileSlots::Create(const AviVideoShape& shape, const char* path, const WAVEFORMATEX& wave) {
  if (path == nullptr || std::strlen(path) > kMaxHostPath || shape.frame_rate <= 0) return nullptr;
  std::string working = path;
  std::string rename_target;
  if (!EndsInAvi(working)) {
    rename_target = working;
    working += kAviEnding;
  }
  static_assert(kMaxHostPath + sizeof(kAviEnding) <= kPathRoom);

  std::lock_guard<std::mutex> search(search_lock_);
  // The slot is taken before the file is made: a create that finds every
  // slot open leaves nothing on disk.
  Slot* slot = nullptr;
  std::unique_lock<std::mutex> slot_lock;
  for (int i = 0; i < kAviSlotCount && slot == nullptr; ++i) {
    std::unique_lock<std::mutex> lock(slots_[i].lock);
    if (slots_[i].state != kOpen) {
      slot = &slots_[i];
      slot_lock = std::move(lock);
    }
  }
  if (slot == nullptr) return nullptr;

  CoInitialize(nullptr);
  AVIFileInit();
  PAVIFILE file = nullptr;
  if (AVIFileOpen(&file, working.c_str(), OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK) {
    AVIFileExit();
    return nullptr;
  }
  slot->file = file;
  slot->wave = wave;
  slot->rename_target = std::move(rename_target);
  slot->time_scale = DWORD(1000 / shape.frame_rate);
  slot->audio = nullptr;
  slot->video = nullptr;
  slot->frames_written = 0;
  slot->samples_written = 0;
  slot->error = false;
  slot->state = kOpen;
  slot->number = int(slot - slots_) + 1;
  CreateVideoStream(*slot, shape);
  return slot;
}

void AviFileSlots::CreateVideoStream(Slot& slot, const AviVideoShape& shape) {
  AVISTREAMINFO info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = kWmv3;
  info.dwScale = slot.time_scale;
  info.dwRate = 1000;
  info.dwQuality = DWORD(-1);
  info.dwSuggestedBufferSize = DWORD(shape.width) * DWORD(shape.height) * kBitCount / 8;
  info.dwStart = 0;

  VideoFormat format{};
  format.bitmap.biSize = sizeof(VideoFormat);
  format.bitmap.biWidth = shape.width;
  format.bitmap.biHeight = shape.height;
  format.bitmap.biPlanes = 1;
  format.bitmap.biBitCount = kBitCount;
  format.bitmap.biCompression = kWmv3;
  format.bitmap.biSizeImage = DWORD(shape.width) * DWORD(shape.height) * 2;
  std::memcpy(format.tail, shape.format_tail, 3);
  format.tail[3] = 1;

  PAVISTREAM video = nullptr;
  if (AVIFileCreateStream(slot.file, &video, &info) != AVIERR_OK) {
    slot.error = true;
    return;
  }
  slot.video = video;
  if (AVIStreamSetFormat(video, 0, &format, sizeof(format)) != AVIERR_OK) slot.error = true;
}

int AviFileSlots::Write(void* handle, const void* data, int length, int type) {
  const bool video = type == 0 || type == 1;
  const bool audio = type == 5 || type == 6;
  // A negative length is a bad call, not a failed write: it must not stop
  // the file taking further frames.
  if ((!video && !audio) || handle == nullptr || (data == nullptr && length != 0) || length < 0) {
    return kAviBadCall;
  }
  Slot* slot = SlotOf(handle);
  if (slot == nullptr) return AVIERR_BADHANDLE;
  std::lock_guard<std::mutex> guard(slot->lock);
  return video ? WriteVideo(*slot, data, length, type == 0) : WriteAudio(*slot, data, length);
}

int AviFileSlots::WriteVideo(Slot& slot, const void* data, int length, bool key) {
  if (slot.state != kOpen) return AVIERR_BADHANDLE;
  if (slot.video == nullptr) return AVIERR_COMPRESSOR;
  if (slot.error) return AVIERR_ERROR;
  const HRESULT result = AVIStreamWrite(slot.video, slot.frames_written, 1, const_cast<void*>(data), length,
                                        key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
  if (result != AVIERR_OK) {
    slot.error = true;
    return result;
  }
  ++slot.frames_written;
  return 0;
}

int AviFileSlots::WriteAudio(Slot& slot, const void* data, int length) {
  if (slot.state != kOpen) return AVIERR_BADHANDLE;
  if (data == nullptr || length == 0) return AVIERR_BADPARAM;
  if (slot.error) return AVIERR_ERROR;
  const WAVEFORMATEX& wave = slot.wave;
  // Samples are counted in blocks, as the stream's sample size counts them,
  // so no format divides by zero and multi-channel blocks count once.
  if (wave.nChannels == 0 || wave.nBlockAlign == 0 || wave.nSamplesPerSec == 0) return AVIERR_BADFORMAT;
  if (length % wave.nBlockAlign != 0) return AVIERR_BADPARAM;
  const LONG samples = LONG(length / wave.nBlockAlign);
  if (slot.audio == nullptr) {
    AVISTREAMINFO info{};
    info.fccType = streamtypeAUDIO;
    info.dwScale = wave.nBlockAlign;
    info.dwSampleSize = wave.nBlockAlign;
    info.dwRate = DWORD(wave.nBlockAlign) * wave.nSamplesPerSec;
    info.dwQuality = DWORD(-1);
    PAVISTREAM audio = nullptr;
    HRESULT result = AVIFileCreateStream(slot.file, &audio, &info);
    if (result == AVIERR_OK) {
      slot.audio = audio;
      WAVEFORMATEX format = wave;
      result = AVIStreamSetFormat(audio, 0, &format, sizeof(format));
    }
    if (result != AVIERR_OK) {
      slot.error = true;
      return result;
    }
  }
  const HRESULT result = AVIStreamWrite(slot.audio, slot.samples_written, samples, const_cast<void*>(data),
                                        length, 0, nullptr, nullptr);
  if (result != AVIERR_OK) {
    slot.error = true;
    return result;
  }
  slot.samples_written += samples;
  return 0;
}

int AviFileSlots::Close(void* handle) {
  Slot* slot = handle == nullptr ? nullptr : SlotOf(handle);
  if (slot == nullptr) return 1;
  std::lock_guard<std::mutex> guard(slot->lock);
  if (slot->state == kOpen) CloseLocked(*slot);
  return 0;
}

void AviFileSlots::CloseLocked(Slot& slot) {
  if (slot.audio != nullptr) AVIStreamRelease(slot.audio);
  if (slot.video != nullptr) AVIStreamRelease(slot.video);
  AVIFileRelease(slot.file);
  AVIFileExit();
  if (!slot.rename_target.empty()) {
    MoveWithoutReplacing(slot.rename_target + kAviEnding, slot.rename_target);
    slot.rename_target.clear();
  }
  slot.audio = slot.video = nullptr;
  slot.file = nullptr;
  slot.state = kFree;
}

}  // namespace encoril
