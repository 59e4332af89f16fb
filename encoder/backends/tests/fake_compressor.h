// A stand-in for the Windows Media Video 9 compressor, for tests only: it
// hands out a patterned state (byte k is 0xA0 + k % 7), keeps what it is
// given, and "compresses" a frame into 16 bytes (32 for a requested key frame,
// which it marks as a key frame). Register it with
//   DvrVcmRegisterCompressor(ICTYPE_VIDEO, DVR_FOURCC('W','M','V','3'),
//                            &kFakeCompressorOps, &fake);
// and unregister it at the end of the test. The product registers nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/vcm.h"

namespace encoril::test {

struct FakeCompressor {
  DWORD state_size = 4096;
  bool refuse_state = false;
  bool refuse_begin = false;
  LRESULT compress_result = ICERR_OK;
  DWORD claimed_length = 0;  // 0: a real small length
  DWORD extra_format_bytes = 0;

  std::vector<uint8_t> state_given;
  int opens = 0, closes = 0, begins = 0, ends = 0, frames = 0;
  DWORD last_flags = 0;
  LONG last_frame_number = -1;
  BITMAPINFOHEADER begin_input = {}, begin_output = {};
  UINT open_mode = 0;

  static FakeCompressor* Self(void* p) { return static_cast<FakeCompressor*>(p); }
  static void* Open(void* context, DWORD, DWORD, UINT mode) {
    Self(context)->opens++;
    Self(context)->open_mode = mode;
    return context;
  }
  static void Close(void* i) { Self(i)->closes++; }
  static LRESULT GetState(void* i, void* state, DWORD size) {
    FakeCompressor* f = Self(i);
    if (state == nullptr) return LRESULT(f->state_size);
    auto* bytes = static_cast<uint8_t*>(state);
    for (DWORD k = 0; k < size && k < f->state_size; ++k) bytes[k] = uint8_t(0xA0 + k % 7);
    return ICERR_OK;
  }
  static LRESULT SetState(void* i, const void* state, DWORD size) {
    FakeCompressor* f = Self(i);
    if (f->refuse_state) return 0;
    const auto* bytes = static_cast<const uint8_t*>(state);
    f->state_given.assign(bytes, bytes + size);
    return LRESULT(size);
  }
  static LRESULT Begin(void* i, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, DWORD room) {
    FakeCompressor* f = Self(i);
    f->begins++;
    f->begin_input = *in;
    f->begin_output = *out;
    if (f->refuse_begin) return ICERR_BADFORMAT;
    if (f->extra_format_bytes > 0) {
      if (room < sizeof(BITMAPINFOHEADER) + f->extra_format_bytes) return ICERR_BADSIZE;
      out->biSize = sizeof(BITMAPINFOHEADER) + f->extra_format_bytes;
      std::memset(reinterpret_cast<uint8_t*>(out) + sizeof(BITMAPINFOHEADER), 0x5A,
                  f->extra_format_bytes);
    }
    return ICERR_OK;
  }
  static LRESULT Compress(void* i, DWORD flags, BITMAPINFOHEADER* out_format, void* out,
                          DWORD max_output, const BITMAPINFOHEADER*, const void* in,
                          DWORD* key_flags, LONG frame_number, DWORD) {
    FakeCompressor* f = Self(i);
    f->frames++;
    f->last_flags = flags;
    f->last_frame_number = frame_number;
    if (f->compress_result != ICERR_OK) return f->compress_result;
    const DWORD length = 16 + (flags & ICCOMPRESS_KEYFRAME ? 16 : 0);
    std::memcpy(out, in, length < max_output ? length : max_output);
    out_format->biSizeImage = f->claimed_length ? f->claimed_length : length;
    *key_flags = (flags & ICCOMPRESS_KEYFRAME) ? AVIIF_KEYFRAME : 0;
    return ICERR_OK;
  }
  static LRESULT End(void* i) {
    Self(i)->ends++;
    return ICERR_OK;
  }
};

inline const DvrCompressorOps kFakeCompressorOps = {FakeCompressor::Open,     FakeCompressor::Close,
                                   FakeCompressor::GetState, FakeCompressor::SetState,
                                   FakeCompressor::Begin,    FakeCompressor::Compress,
                                   FakeCompressor::End};

}  // namespace encoril::test
