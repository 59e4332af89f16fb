// What the AVI tests write: the record files' video and audio formats and
// stream headers, a whole file from coded frames, and a walk over the
// RIFF tree to read single records back.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mpeg4_source.h"
#include "platform/avifile.h"
#include "testkit.h"

namespace dvr::test {

constexpr DWORD kZ264 = mmioFOURCC('Z', '2', '6', '4');

// The 44-byte video format of the record files: a bitmap header whose
// size says 44, and four extra bytes.
struct VideoFormat {
  BITMAPINFOHEADER bitmap;
  uint8_t extra[4];
};
static_assert(sizeof(VideoFormat) == 44);

inline VideoFormat MakeVideoFormat(int width, int height) {
  VideoFormat f{};
  f.bitmap.biSize = sizeof(VideoFormat);
  f.bitmap.biWidth = width;
  f.bitmap.biHeight = height;
  f.bitmap.biPlanes = 1;
  f.bitmap.biBitCount = 16;
  f.bitmap.biCompression = kZ264;
  f.bitmap.biSizeImage = DWORD(width * height * 2);
  const uint8_t extra[4] = {0x0F, 0xF1, 0x80, 0x00};
  std::memcpy(f.extra, extra, 4);
  return f;
}

inline AVISTREAMINFO VideoInfo(int width, int height, DWORD scale = 40, DWORD rate = 1000) {
  AVISTREAMINFO info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = kZ264;
  info.dwScale = scale;
  info.dwRate = rate;
  info.dwQuality = DWORD(-1);
  info.dwSuggestedBufferSize = DWORD(16 * width * height / 8);
  return info;
}

// 8 kHz mono PCM of `bits` bits a sample.
inline WAVEFORMATEX AudioFormat(int bits = 8) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = 1;
  w.nSamplesPerSec = 8000;
  w.nBlockAlign = WORD(bits / 8);
  w.nAvgBytesPerSec = 8000 * w.nBlockAlign;
  w.wBitsPerSample = WORD(bits);
  return w;
}

inline AVISTREAMINFO AudioInfo(const WAVEFORMATEX& w) {
  AVISTREAMINFO info{};
  info.fccType = streamtypeAUDIO;
  info.dwScale = w.nBlockAlign;
  info.dwRate = w.nBlockAlign * w.nSamplesPerSec;
  info.dwSampleSize = w.nBlockAlign;
  info.dwQuality = DWORD(-1);
  return info;
}

// 40 ms of 8-bit audio for frame `index`: a ramp, so order errors show.
inline std::vector<uint8_t> AudioBlock(int index) {
  std::vector<uint8_t> block(320);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(index * 7 + i);
  return block;
}

// The frames as a raw MPEG-4 stream, for ffmpeg to decode beside the AVI.
inline std::string RawStream(const std::vector<testkit::CodedFrame>& frames) {
  std::string raw;
  for (const auto& f : frames)
    raw.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
  return raw;
}

inline HRESULT WriteFrame(PAVISTREAM stream, LONG position, const testkit::CodedFrame& frame) {
  return AVIStreamWrite(stream, position, 1, const_cast<uint8_t*>(frame.data.data()),
                        LONG(frame.data.size()), frame.key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
}

inline HRESULT WriteAudio(PAVISTREAM stream, LONG position, std::vector<uint8_t> block) {
  return AVIStreamWrite(stream, position, LONG(block.size()), block.data(), LONG(block.size()), 0,
                        nullptr, nullptr);
}

// Offset of the data of the first chunk `id` in a RIFF file (descending
// into LIST chunks), or std::string::npos.
inline size_t FindChunk(const std::string& file, const char* id, size_t* data_bytes = nullptr) {
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t size = u32(at + 4);
    if (file.compare(at, 4, id) == 0) {
      if (data_bytes != nullptr) *data_bytes = size;
      return at + 8;
    }
    if (file.compare(at, 4, "LIST") == 0 && file.compare(at + 8, 4, "movi") != 0) {
      at += 12;  // into the list
    } else if (file.compare(at, 4, "LIST") == 0 && size == 0) {
      at += 12;  // a movi list still being written
    } else {
      at += 8 + size + (size & 1);
    }
  }
  return std::string::npos;
}

inline uint32_t U32At(const std::string& file, size_t at) {
  uint32_t v;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}

}  // namespace dvr::test
