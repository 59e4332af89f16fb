// Wave-out devices over SDL2 audio. Writers only queue headers under the
// device's lock, so waveOutWrite never calls SDL and may run on any thread;
// SDL's audio thread drains the queue in order, plays silence while it is
// empty or paused, and reports each finished header.

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/waveout.h"

// Callers append header pointers to a device's queue, and Pull, run by SDL, copies their bytes out
// and hands the emptied ones back through the callback. The device's own lock covers the queue,
// the play position, the pause state and the flag changes in headers; a second lock guards the
// process-wide set of open handles, which the calls consult before they touch a device. Both locks
// are released before the callback runs, so a WOM_DONE handler can queue the next header without
// deadlocking. A header has to be prepared before it is written, and the queue has to be empty
// before the device closes.
struct DvrWaveOut {
  SDL_AudioDeviceID sdl = 0;
  LPWAVECALLBACK callback = nullptr;
  DWORD_PTR instance = 0;
  uint8_t silence = 0;
  std::mutex lock;
  std::deque<WAVEHDR*> queue;
  size_t played = 0;  // bytes of the front header already out
  bool paused = false;
};

namespace {

struct Devices {
  std::mutex lock;
  std::unordered_set<HWAVEOUT> open;
};

// Allocated once and not deleted, so the lock and the set stay usable even while other static
// objects are being destroyed at exit.
Devices& D() {
  static Devices* devices = new Devices;
  return *devices;
}

// Looks up the pointer value without dereferencing it, so null or an unregistered handle is turned
// away before its fields are read.
bool Alive(HWAVEOUT device) {
  Devices& d = D();
  std::lock_guard<std::mutex> guard(d.lock);
  return device && d.open.count(device) != 0;
}

// Call this with device->lock released: the mutex is not recursive, and the callback may come back
// in through waveOutWrite.
void Notify(HWAVEOUT device, UINT msg, DWORD_PTR param1) {
  if (device->callback) device->callback(device, msg, device->instance, param1, 0);
}

// The derived fields must agree exactly: 16-bit stereo at 44100 Hz needs a block align of 2 * 16 /
// 8 = 4 and a byte rate of 176400.
bool FormatValid(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 1000 &&
         f.nSamplesPerSec <= 192000 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
         f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// SDL's audio thread.
void SDLCALL Pull(void* user, Uint8* out, int length) {
  auto* device = static_cast<HWAVEOUT>(user);
  std::vector<WAVEHDR*> finished;
  size_t filled = 0;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    // One request can span several headers: for 256 bytes with headers of 100 and 300 queued, the
    // first pass takes 100 and finishes its header, the second takes 156 and leaves played at 156
    // for the next request.
    while (!device->paused && filled < size_t(length) && !device->queue.empty()) {
      WAVEHDR* header = device->queue.front();
      const size_t take = std::min(size_t(header->dwBufferLength) - device->played, size_t(length) - filled);
      std::memcpy(out + filled, header->lpData + device->played, take);
      filled += take;
      device->played += take;
      // The header has bytes left only when the output is full. A zero-length header does not stop
      // here; it is finished at once with nothing copied.
      if (device->played < header->dwBufferLength) break;
      // The flags change before the callback hears of the header, so the handler finds it out of
      // the queue and can write it again.
      header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
      device->queue.pop_front();
      device->played = 0;
      finished.push_back(header);
    }
  }
  // SDL expects the whole buffer to be filled, so whatever the queue did not supply is set to the
  // format's silence value.
  std::memset(out + filled, device->silence, size_t(length) - filled);
  for (WAVEHDR* header : finished) Notify(device, WOM_DONE, DWORD_PTR(header));
}

MMRESULT CheckHeader(HWAVEOUT device, const WAVEHDR* header, UINT header_size) {
  if (!Alive(device)) return MMSYSERR_INVALHANDLE;
  if (!header || header_size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* out, UINT device_id, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
  if (!out || !format) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  // From here on a failure leaves *out null, so the caller can test the handle as well as the
  // result.
  if (device_id != WAVE_MAPPER && device_id != 0) return MMSYSERR_BADDEVICEID;
  if (flags != CALLBACK_NULL && flags != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  if (!FormatValid(*format)) return WAVERR_BADFORMAT;
  // SDL counts these initialisations, so a successful one is paired with one SDL_QuitSubSystem,
  // either on the failed open below or in waveOutClose.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return MMSYSERR_NODRIVER;

  auto* device = new DvrWaveOut;
  device->callback = flags == CALLBACK_FUNCTION ? reinterpret_cast<LPWAVECALLBACK>(callback) : nullptr;
  device->instance = instance;
  SDL_AudioSpec want{};
  want.freq = int(format->nSamplesPerSec);
  want.format = format->wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = Uint8(format->nChannels);
  want.samples = 256;
  want.callback = Pull;
  want.userdata = device;
  SDL_AudioSpec have{};
  // With no changes allowed, SDL converts to the hardware's format itself, and Pull can copy the
  // caller's bytes as they are. The device starts paused, which leaves time to finish the setup
  // below.
  device->sdl = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device->sdl == 0) {
    delete device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return MMSYSERR_NODRIVER;
  }
  device->silence = have.silence;
  {
    Devices& d = D();
    std::lock_guard<std::mutex> guard(d.lock);
    d.open.insert(device);
  }
  *out = device;
  // Sent before playback is started, so WOM_OPEN comes ahead of any WOM_DONE.
  Notify(device, WOM_OPEN, 0);
  SDL_PauseAudioDevice(device->sdl, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT header_size) {
  if (MMRESULT r = CheckHeader(device, header, header_size)) return r;
  // A null data pointer is accepted only with a zero length, where Pull has nothing to read.
  if (!header->lpData && header->dwBufferLength) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> guard(device->lock);
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT header_size) {
  if (MMRESULT r = CheckHeader(device, header, header_size)) return r;
  std::lock_guard<std::mutex> guard(device->lock);
  // Pull still holds a pointer to a queued header. Unpreparing one that was not prepared simply
  // succeeds.
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT header_size) {
  if (MMRESULT r = CheckHeader(device, header, header_size)) return r;
  std::lock_guard<std::mutex> guard(device->lock);
  // The flags are tested under the lock because Pull changes them on another thread; the queued
  // test also keeps one header from standing in the queue twice.
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  device->queue.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT device) {
  if (!Alive(device)) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> guard(device->lock);
  // The queue and played are left alone, so a restart continues in the middle of the front header.
  device->paused = true;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT device) {
  if (!Alive(device)) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> guard(device->lock);
  device->paused = false;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
  if (!Alive(device)) return MMSYSERR_INVALHANDLE;
  std::deque<WAVEHDR*> returned;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    returned.swap(device->queue);
    // played belongs to the old front header; left over, it would make the next header written
    // start partway in. The pause state survives a reset.
    device->played = 0;
    for (WAVEHDR* header : returned) header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  }
  for (WAVEHDR* header : returned) Notify(device, WOM_DONE, DWORD_PTR(header));
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  if (!Alive(device)) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    if (!device->queue.empty()) return WAVERR_STILLPLAYING;
  }
  {
    Devices& d = D();
    std::lock_guard<std::mutex> guard(d.lock);
    // Taken out of the set before the teardown, so later calls with this handle get
    // MMSYSERR_INVALHANDLE.
    d.open.erase(device);
  }
  SDL_CloseAudioDevice(device->sdl);  // the audio thread is gone after this
  Notify(device, WOM_CLOSE, 0);
  delete device;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return MMSYSERR_NOERROR;
}
