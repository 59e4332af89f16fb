// The listening player's block ring over the wave-out output.

#include "wave_out.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/kernel.h"

namespace grabon {
namespace {

constexpr DWORD kSampleRate = 8000;
constexpr DWORD kWritePollMs = 5;
constexpr DWORD kClosePollMs = 10;

void Debug(const char* text) { std::fputs(text, stderr); }

}  // namespace

// Takes lock_ but not write_lock_: Write holds write_lock_ while it waits for this very count to
// rise, so taking it here would stop both.
void CALLBACK WaveOut::DeviceCallback(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (msg != WOM_DONE) return;
  auto* player = reinterpret_cast<WaveOut*>(instance);
  std::lock_guard<std::mutex> guard(player->lock_);
  player->free_blocks_.fetch_add(1);
}

// Opening an open player succeeds and keeps the format of the first call, whatever sixteen_bit
// says now.
int WaveOut::Open(bool sixteen_bit) {
  std::lock_guard<std::mutex> writing(write_lock_);
  if (open_.load()) return 1;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = kSampleRate;
  format.wBitsPerSample = sixteen_bit ? 16 : 8;
  format.nBlockAlign = sixteen_bit ? 2 : 1;
  format.nAvgBytesPerSec = kSampleRate * format.nBlockAlign;
  bytes_per_second_ = format.nAvgBytesPerSec;
  free_blocks_.store(kBlocks);
  if (waveOutOpen(&device_, WAVE_MAPPER, &format, DWORD_PTR(&DeviceCallback), DWORD_PTR(this),
                  CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    device_ = nullptr;
    Debug("waveOutOpen fail\n");
    return 0;
  }
  try {
    data_.assign(size_t(kBlocks) * kBlockBytes, 0);
    headers_.assign(kBlocks, WAVEHDR{});
  } catch (const std::bad_alloc&) {
    // The device is already open here and must be closed again; with all blocks counted free,
    // CloseDevice does not wait.
    Debug("CWaveOut::Memory allocation error\n");
    Debug("AllocateBlocks fail\n");
    CloseDevice();
    return 0;
  }
  for (int i = 0; i < kBlocks; ++i) {
    // The headers point into data_, so it must not be resized while the device is open.
    headers_[size_t(i)].lpData = data_.data() + size_t(i) * kBlockBytes;
    headers_[size_t(i)].dwBufferLength = kBlockBytes;
  }
  current_ = 0;
  open_.store(true);
  return 1;
}

// Unsigned subtraction keeps the elapsed time right when timeGetTime wraps around to 0.
void WaveOut::WaitForFreeBlock(DWORD since) {
  while (free_blocks_.load() == 0) {
    if (timeGetTime() - since >= kWriteWaitMs) {
      // The output stopped returning blocks: take them all back.
      waveOutReset(device_);
      return;
    }
    Sleep(kWritePollMs);
  }
}

// Blocks are not topped up by later calls: 4500 bytes take blocks of 2000, 2000 and 500. A length
// of 0 queues nothing and returns 1.
int WaveOut::Write(const uint8_t* data, int length) {
  std::lock_guard<std::mutex> writing(write_lock_);
  busy_.store(true);
  if (!open_.load() || !device_ || headers_.empty() || !data || length < 0) {
    busy_.store(false);
    return 0;
  }
  for (int done = 0; done < length && open_.load();) {
    WAVEHDR& header = headers_[size_t(current_)];
    // A block used in an earlier round is still prepared and must be released before it is
    // refilled.
    if (header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &header, sizeof(WAVEHDR));
    const int take = std::min(kBlockBytes, length - done);
    std::memcpy(header.lpData, data + done, size_t(take));
    header.dwBufferLength = DWORD(take);
    done += take;
    const DWORD since = timeGetTime();
    waveOutPrepareHeader(device_, &header, sizeof(WAVEHDR));
    if (waveOutWrite(device_, &header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR) {
      // Only an accepted block is counted, since a refused one brings no done message to count it
      // back.
      std::lock_guard<std::mutex> guard(lock_);
      free_blocks_.fetch_sub(1);
    }
    // Waiting after queueing means the next block in the ring is free when the loop or the next
    // call fills it.
    WaitForFreeBlock(since);
    current_ = (current_ + 1) % kBlocks;
    headers_[size_t(current_)].dwUser = 0;
  }
  busy_.store(false);
  return 1;
}

void WaveOut::Close() {
  open_.store(false);
  std::lock_guard<std::mutex> writing(write_lock_);
  CloseDevice();
}

void WaveOut::CloseDevice() {
  if (device_) {
    // Playing a full ring takes its length in time; past that (and a
    // margin) the output is stalled and reset.
    const DWORD limit = DWORD(uint64_t(kBlocks) * kBlockBytes * 1000 / bytes_per_second_) + kCloseMarginMs;
    const DWORD since = timeGetTime();
    while (free_blocks_.load() < kBlocks) {
      if (timeGetTime() - since >= limit) {
        waveOutReset(device_);
        break;
      }
      Sleep(kClosePollMs);
    }
    for (WAVEHDR& header : headers_)
      if (header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &header, sizeof(WAVEHDR));
    waveOutClose(device_);
    device_ = nullptr;
  }
  // Swapping with an empty vector frees the memory, which clear would keep; the device is closed
  // by now and no longer reads it.
  std::vector<WAVEHDR>().swap(headers_);
  std::vector<char>().swap(data_);
  open_.store(false);
}

}  // namespace grabon
