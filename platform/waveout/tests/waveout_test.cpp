// The wave-out layer on SDL's disk and dummy audio drivers: formats, header
// states, played bytes, done notifications on the audio thread, pause and
// reset.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/waveout.h"
#include "sdl_disk_audio.h"
#include "testkit.h"

namespace dvr::test {
namespace {

// Drives the wave-out calls end to end and compares results, header flags, callbacks and the bytes
// that reach SDL's output. The tests pass the address of a Done object as the callback's instance
// value; OnDone records finished headers there and WaitForDone polls its counter. Tests that look
// at queued headers pause the device first, because a running audio thread could finish a header
// between the write and the check. The Done object, the headers and their data all have to outlive
// the open device.
constexpr uint8_t kU8Silence = 0x80;

// Block align and byte rate are derived even for bad inputs, so the case under test fails for one
// reason only: 12-bit mono gives 1 * 12 / 8 = 1, which is consistent, and only the bit depth is
// refused.
WAVEFORMATEX Pcm(WORD channels, WORD bits, DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = WORD(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// The lock guards the two vectors, filled in step with each other; the atomic count can be polled
// without it.
struct Done {
  std::mutex lock;
  std::vector<WAVEHDR*> headers;
  std::vector<std::thread::id> threads;
  std::atomic<int> count{0};
};

void CALLBACK OnDone(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (msg != WOM_DONE) return;
  auto* done = reinterpret_cast<Done*>(instance);
  std::lock_guard<std::mutex> guard(done->lock);
  done->headers.push_back(reinterpret_cast<WAVEHDR*>(param1));
  done->threads.push_back(std::this_thread::get_id());
  // Raised after both vectors have grown, so a waiter that sees a count of n finds at least n
  // entries.
  ++done->count;
}

// Waits for the audio thread; the bound only keeps a broken build from
// hanging, it is no timing requirement.
bool WaitForDone(Done& done, int count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (done.count.load() < count && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Reads the count again, so a header that finished right at the deadline still counts.
  return done.count.load() >= count;
}

class DiskAudio : public ::testing::Test {
 protected:
  // SetUp runs before the test body, and so before waveOutOpen starts SDL's audio; the driver and
  // the output path have to be chosen by then.
  void SetUp() override {
    output_ = dir_.path() + "/out.raw";
    testkit::UseSdlDiskAudio(output_);
  }
  testkit::TempDir dir_;
  std::string output_;
};

TEST_F(DiskAudio, OpenChecksFormatDeviceAndFlags) {
  struct Case {
    WAVEFORMATEX format;
    UINT device;
    DWORD flags;
    MMRESULT result;
  } cases[] = {
      {Pcm(1, 8, 8000), WAVE_MAPPER, CALLBACK_FUNCTION, MMSYSERR_NOERROR},
      {Pcm(1, 16, 8000), 0, CALLBACK_NULL, MMSYSERR_NOERROR},
      {Pcm(3, 8, 8000), WAVE_MAPPER, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
      {Pcm(1, 12, 8000), WAVE_MAPPER, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
      {[] { auto f = Pcm(1, 16, 8000); f.nBlockAlign = 1; return f; }(), WAVE_MAPPER, CALLBACK_NULL,
       WAVERR_BADFORMAT},
      {[] { auto f = Pcm(1, 8, 8000); f.wFormatTag = 2; return f; }(), WAVE_MAPPER, CALLBACK_NULL,
       WAVERR_BADFORMAT},
      {Pcm(1, 8, 8000), 7, CALLBACK_NULL, MMSYSERR_BADDEVICEID},
      {Pcm(1, 8, 8000), WAVE_MAPPER, 0x00050000u, MMSYSERR_INVALFLAG},
  };
  Done done;
  for (const Case& c : cases) {
    HWAVEOUT device = nullptr;
    // The callback address is passed in the CALLBACK_NULL rows too; waveOutOpen stores no callback
    // for them.
    EXPECT_EQ(waveOutOpen(&device, c.device, &c.format, DWORD_PTR(&OnDone), DWORD_PTR(&done), c.flags), c.result)
        << c.format.nChannels << " " << c.format.wBitsPerSample;
    EXPECT_EQ(device != nullptr, c.result == MMSYSERR_NOERROR);
    if (device) {
      EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    }
  }
  EXPECT_EQ(waveOutClose(nullptr), MMSYSERR_INVALHANDLE);
}

TEST_F(DiskAudio, PlaysEveryQueuedByteInOrderAndReportsOnTheAudioThread) {
  // No sample is the silence value, so the device's gaps can be told apart.
  std::vector<std::vector<char>> blocks(5);
  std::string written;
  for (size_t b = 0; b < blocks.size(); ++b) {
    // The lengths are 700, 1031, 1362, 1693 and 2024. Played back to back, none of these blocks
    // ends on a multiple of 256 bytes, the device's request size for 8-bit mono, so joining
    // headers inside one request is covered.
    blocks[b].resize(700 + b * 331);
    for (size_t i = 0; i < blocks[b].size(); ++i) {
      uint8_t v = uint8_t(i * 13 + b * 101);
      // The pattern does reach the silence value: in block 0, i = 128 gives 1664, which is 0x80 in
      // its low byte.
      if (v == kU8Silence) v = 0x81;
      blocks[b][i] = char(v);
    }
    written.append(blocks[b].data(), blocks[b].size());
  }
  Done done;
  HWAVEOUT device = nullptr;
  const WAVEFORMATEX format = Pcm(1, 8, 8000);
  ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, DWORD_PTR(&OnDone), DWORD_PTR(&done), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // Sized once, since growing the vector would move headers whose addresses the device holds.
  std::vector<WAVEHDR> headers(blocks.size());
  // Paused before the first write, so the flag and WAVERR_STILLPLAYING checks below cannot race
  // with the audio thread.
  ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
  for (size_t b = 0; b < blocks.size(); ++b) {
    headers[b].lpData = blocks[b].data();
    headers[b].dwBufferLength = DWORD(blocks[b].size());
    EXPECT_EQ(waveOutWrite(device, &headers[b], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(device, &headers[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &headers[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(headers[b].dwFlags & WHDR_INQUEUE);
  }
  EXPECT_EQ(waveOutUnprepareHeader(device, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  // The refused close returns before the handle is unregistered, so the device can still be
  // restarted and played.
  EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);

  ASSERT_TRUE(WaitForDone(done, int(blocks.size())));
  {
    // The callback runs on another thread, so the vectors are read under the same lock it writes
    // them under.
    std::lock_guard<std::mutex> guard(done.lock);
    for (size_t b = 0; b < blocks.size(); ++b) {
      EXPECT_EQ(done.headers[b], &headers[b]);
      EXPECT_NE(done.threads[b], std::this_thread::get_id());
      EXPECT_TRUE(headers[b].dwFlags & WHDR_DONE);
      EXPECT_FALSE(headers[b].dwFlags & WHDR_INQUEUE);
    }
  }
  for (WAVEHDR& header : headers) ASSERT_EQ(waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR)), 0u);
  // Closing ends the audio thread, so the output file is read only once nothing more is written to
  // it.
  ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

  const std::vector<uint8_t> sound = testkit::PlayedSound(testkit::ReadFile(output_), kU8Silence);
  EXPECT_EQ(std::string(sound.begin(), sound.end()), written);
}

TEST_F(DiskAudio, ResetReturnsEveryQueuedHeader) {
  Done done;
  HWAVEOUT device = nullptr;
  const WAVEFORMATEX format = Pcm(1, 8, 8000);
  ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, DWORD_PTR(&OnDone), DWORD_PTR(&done), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  waveOutPause(device);
  std::vector<char> data(2000, 1);
  std::vector<WAVEHDR> headers(4);
  for (WAVEHDR& header : headers) {
    // The four headers can share one buffer because playback only reads it.
    header.lpData = data.data();
    header.dwBufferLength = DWORD(data.size());
    waveOutPrepareHeader(device, &header, sizeof(WAVEHDR));
    waveOutWrite(device, &header, sizeof(WAVEHDR));
  }
  ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  // No wait is needed: waveOutReset makes the callbacks on the calling thread before it returns.
  EXPECT_EQ(done.count.load(), 4);
  // The mask leaves out WHDR_PREPARED, which a reset does not clear.
  for (WAVEHDR& header : headers) EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST(DummyAudio, PlaysThroughWithoutASoundCard) {
  // This test has no fixture, so it selects the driver itself, replacing any earlier setting
  // before the device opens.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Done done;
  HWAVEOUT device = nullptr;
  const WAVEFORMATEX format = Pcm(1, 16, 8000);
  ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, DWORD_PTR(&OnDone), DWORD_PTR(&done), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // 400 bytes are 200 samples of 16 bits, fewer than the 256 asked for at a time, so the header
  // finishes within one request and silence fills the rest.
  std::vector<char> data(400, 3);
  WAVEHDR header{};
  header.lpData = data.data();
  header.dwBufferLength = DWORD(data.size());
  waveOutPrepareHeader(device, &header, sizeof(WAVEHDR));
  ASSERT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitForDone(done, 1));
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace dvr::test
