// SDL2 audio with a queue instead of a callback, so the decoding threads push
// samples as they meet them.

#include "sound_out.h"

#include <SDL2/SDL.h>

namespace ravelo {
namespace {

constexpr int kSampleRate = 8000;
// Beyond this much queued sound (a decoder running ahead, a device that
// plays slowly) new samples are dropped rather than delayed further.
constexpr uint32_t kMaxQueuedBytes = kSampleRate * 2;

}  // namespace

SoundOut& SoundOut::Instance() {
  static SoundOut* out = new SoundOut;  // outlives the ports' threads
  return *out;
}

bool SoundOut::Play(int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (device_ == 0) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{};
    want.freq = kSampleRate;
    want.format = AUDIO_U8;
    want.channels = 1;
    want.samples = 512;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
  }
  if (audible_port_ != port) SDL_ClearQueuedAudio(device_);
  audible_port_ = port;
  return true;
}

void SoundOut::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  audible_port_ = -1;
  if (device_ != 0) SDL_ClearQueuedAudio(device_);
}

void SoundOut::Queue(int port, const uint8_t* samples, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (device_ == 0 || port != audible_port_ || count <= 0) return;
  if (SDL_GetQueuedAudioSize(device_) > kMaxQueuedBytes) return;
  SDL_QueueAudio(device_, samples, uint32_t(count));
}

bool SoundOut::Audible(int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_ != 0 && port == audible_port_;
}

void SoundOut::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  audible_port_ = -1;
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace ravelo
